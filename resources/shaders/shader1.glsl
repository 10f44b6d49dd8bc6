#version 330 core
out vec4 fragColor;
in vec2 UV;

void main()
{
    fragColor = vec4(UV, 0.1, 1.0);
}