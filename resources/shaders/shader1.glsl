#version 330 core
out vec4 fragColor;
in vec2 UV;
uniform float iTime;
#include common.glsl

// Compiled into no pass. It declares the time because the pasted common code refers to it.
void main()
{
    fragColor = vec4(0.0, 0.0, 0.0, 1.0);
}