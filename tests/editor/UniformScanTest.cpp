// The view's scan of the uniform declarations of a pass source: one declaration per line, read with
// the rules every pass source is written to.
#include "GLUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Found = std::vector<std::pair<std::string, std::string>>; // name, type

// Converts to standard strings in scan order, so comparison with the expected list checks order,
// count and duplicates.
Found scan(const char* source)
{
    Found found;
    for (const auto& declaration : GLUtil::scan_uniform_declarations(source))
        found.emplace_back(declaration.name.toStdString(), declaration.type.toStdString());
    return found;
}

// `what` is printed with a failing comparison to name the case.
struct ScanCase
{
    const char* what;
    const char* source;
    Found expected;
};

// The expectations record exactly what the scanner yields for each shape. They include the empty
// names left by doubled blanks, the array type carried to later names on the line, and lines
// dropped when text follows the semicolon. A change to the scanner's rules must update these
// entries.
const ScanCase SCAN_CASES[] = {
    {"one per line",
     "uniform vec2 iResolution;\nuniform int quality;\n",
     {{"iResolution", "vec2"}, {"quality", "int"}}},
    {"comma list",
     "uniform float iTime, iTimeCum, iTimeDelta;",
     {{"iTime", "float"}, {"iTimeCum", "float"}, {"iTimeDelta", "float"}}},
    {"comma without blank", "uniform float a,b;", {{"ab", "float"}}},
    {"blank before a comma leaves an empty name",
     "uniform float a , b;",
     {{"a", "float"}, {"", "float"}, {"b", "float"}}},
    {"array", "uniform float x[4];", {{"x", "vector_float"}}},
    {"sampler array then a plain sampler",
     "uniform sampler2D t[2], u;",
     {{"t", "vector_float"}, {"u", "vector_float"}}},
    {"array turns only later names",
     "uniform float a, b[2], c;",
     {{"a", "float"}, {"b", "vector_float"}, {"c", "vector_float"}}},
    {"two blanks after the keyword", "uniform  float x;", {{"float", ""}, {"x", ""}}},
    {"two blanks after the type", "uniform float  x;", {{"", "float"}, {"x", "float"}}},
    {"commented out", "// uniform float hidden;", {}},
    {"comment after the semicolon", "uniform float noted; // why", {}},
    {"indented by tabs", "\t\tuniform vec2 iResolution;\t", {{"iResolution", "vec2"}}},
    {"tabs as separators", "uniform\tsampler1D\tiFFTLeft;", {{"iFFTLeft", "sampler1D"}}},
    {"carriage returns", "uniform float a;\r\nuniform float b;\r\n", {{"a", "float"}, {"b", "float"}}},
    {"keyword is case-sensitive", "Uniform float x;", {}},
    {"no semicolon", "uniform float x", {}},
    {"type without a name", "uniform float;", {}},
    {"only the keyword", "uniform;", {}},
    {"declarations among code",
     "#version 330 core\nout vec4 fragColor;\nuniform sampler2D shader_0;\nvoid main() { fragColor = "
     "vec4(1.0); }\nuniform float late;",
     {{"shader_0", "sampler2D"}, {"late", "float"}}},
};

// Has no body; it only binds ScanCase as the parameter type.
class UniformScan : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(UniformScan, FindsTheDeclaredNamesAndTheirTypes)
{
    const auto& c = GetParam();
    EXPECT_EQ(scan(c.source), c.expected) << c.what;
}

// Creates one test per entry of SCAN_CASES, under the prefix Lines.
INSTANTIATE_TEST_SUITE_P(Lines, UniformScan, ::testing::ValuesIn(SCAN_CASES));
} // namespace
