// The embedded resource table: order, names, sizes, lookups and text format.

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{

// One expected row of the resource table: the symbol name, the file it was built from, its byte
// size and the hash of its name.
struct ResourceRow
{
    const char* name;
    const char* file_name;
    int size; // -1: any size (the shader texts change with the scene)
    uint32_t name_hash;
};

// Rows must follow BinaryData's own list order, since the tests index both with the same i; 256448
// and 32809088 are 128 header bytes plus 8 bytes per value.
const ResourceRow TABLE[] = {
    {"positions_16020_2_npy", "positions_16020_2.npy", 256448, 0xb8c4337fu},
    {"ir_data_16020_2_128_npy", "ir_data_16020_2_128.npy", 32809088, 0x60c89e0du},
    {"common_glsl", "common.glsl", -1, 0x8d407fd2u},
    {"shader0_glsl", "shader0.glsl", -1, 0x4df604d2u},
    {"shader1_glsl", "shader1.glsl", -1, 0x4faadd71u},
    {"shader2_glsl", "shader2.glsl", -1, 0x515fb610u},
    {"shader3_glsl", "shader3.glsl", -1, 0x53148eafu},
};

// 31 * hash + byte over the name's bytes taken as signed 8-bit values, modulo 2^32.
uint32_t name_hash(const char* name)
{
    uint32_t hash = 0;
    for (const char* p = name; *p != 0; ++p)
        hash = 31u * hash + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return hash;
}

// These entries follow TABLE's rows 2 to 6 in order, so entry i belongs to namedResourceList[2 +
// i].
const char* const GLSL_POINTERS[] = {BinaryData::common_glsl, BinaryData::shader0_glsl,
                                     BinaryData::shader1_glsl, BinaryData::shader2_glsl,
                                     BinaryData::shader3_glsl};
const int GLSL_SIZES[] = {BinaryData::common_glslSize, BinaryData::shader0_glslSize,
                          BinaryData::shader1_glslSize, BinaryData::shader2_glslSize,
                          BinaryData::shader3_glslSize};

} // namespace

TEST(ResourceTable, ListsTheSevenResourcesInTableOrder)
{
    ASSERT_EQ(BinaryData::namedResourceListSize, 7);
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(TABLE[i].name);
        EXPECT_STREQ(BinaryData::namedResourceList[i], TABLE[i].name);
        EXPECT_STREQ(BinaryData::originalFilenames[i], TABLE[i].file_name);
        // Ties each stored hash to the name it belongs to, so a renamed resource fails here.
        EXPECT_EQ(name_hash(TABLE[i].name), TABLE[i].name_hash);
    }
}

TEST(ResourceTable, LookupByNameGivesPointerAndSize)
{
    const char* const pointers[] = {BinaryData::positions_16020_2_npy, BinaryData::ir_data_16020_2_128_npy,
                                    BinaryData::common_glsl,           BinaryData::shader0_glsl,
                                    BinaryData::shader1_glsl,          BinaryData::shader2_glsl,
                                    BinaryData::shader3_glsl};
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(TABLE[i].name);
        // Starts at -123 so the test can see that the lookup wrote a size.
        int size = -123;
        EXPECT_EQ(BinaryData::getNamedResource(TABLE[i].name, size), pointers[i]);
        // Shader rows carry -1, so only a positive size is required for them.
        if (TABLE[i].size >= 0)
            EXPECT_EQ(size, TABLE[i].size);
        else
            EXPECT_GT(size, 0);
    }
}

TEST(ResourceTable, UnknownNamesGiveNullAndZeroSize)
{
    // A file name, the empty string, a prefix and an upper-case spelling must all miss, because
    // only exact resource names match.
    for (const char* name : {"common.glsl", "", "ir_data", "IR_DATA_16020_2_128_NPY"})
    {
        SCOPED_TRACE(name);
        int size = -123;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
    }
    int size = -123;
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(ResourceTable, OriginalFileNameLookup)
{
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("shader3_glsl"), "shader3.glsl");
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("positions_16020_2_npy"),
                 "positions_16020_2.npy");
    // The lookup takes resource names; passing the file name itself gives null.
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("shader3.glsl"), nullptr);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("unknown"), nullptr);
}

TEST(ResourceTable, ShaderTextsAreZeroTerminatedAsciiOfTheirSize)
{
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(BinaryData::namedResourceList[2 + i]);
        const std::string text(GLSL_POINTERS[i]);
        // std::string stops at the first zero byte, so matching lengths mean there is no zero
        // inside the text and a zero right after it.
        EXPECT_EQ(static_cast<int>(text.size()), GLSL_SIZES[i]);
        for (unsigned char c : text)
        {
            EXPECT_LT(c, 0x80);
            EXPECT_NE(c, '\r');
        }
        // The shared code is pasted into each pass: it has no version line of its own and ends with
        // a line feed; the pass texts begin with their version line and end without one.
        const bool is_common = i == 0;
        // rfind with a start of 0 only tests whether the text begins with the version line.
        EXPECT_EQ(text.rfind("#version 330 core\n", 0) == 0, !is_common);
        EXPECT_EQ(text.back() == '\n', is_common);
    }
}
