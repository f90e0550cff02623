// The matrix built-ins, the matrix stack, the GPU state built-ins and the
// light built-ins, called through the function table.
#include "Builtins/MathStringTestSupport.h"
#include "Files/Function/Families.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Runner/Header.h"
#include "Host/GraphicsRecording.h"
#include "Runner/ConsoleCapture.h"
#include "Files/Support/Support_Data_Structures.h"

#include <cmath>

namespace
{
using mathstr::Num;

// Calls the matrix, GPU state and light built-ins by name and compares the arrays, numbers and
// error texts they give back. Matrix turns plain doubles into an array argument, and Values and
// ExpectNear take a result apart again. The render states and the matrix stack are global, so
// SetUp resets both before a test runs. Tests that need device matrices or textures point
// g_pGraphicsDevice at a device on their own stack frame, and must clear that pointer before they
// return.
class Graphics3DBuiltins : public mathstr::BuiltinFixture
{
  protected:
    static void SetUpTestSuite()
    {
        mathstr::BuiltinFixture::SetUpTestSuite();
        int32_t id = -1;
        // The function table outlives a suite, so registration is skipped when matrix_get can
        // already be found.
        if (Function_Find("matrix_get", &id)) return;
        const int32_t major = g_Header.major;
        // The header is shared with the rest of the test program, so the major version is 2 only
        // around the registration call and is then put back.
        g_Header.major = 2;
        Graphics3D_RegisterFunctions();
        g_Header.major = major;
    }
    void SetUp() override
    {
        g_RenderStateManager.SetDefaults();
        // A test may leave matrices pushed, and the stack does not belong to the fixture object,
        // so it is emptied here.
        Call("matrix_stack_clear", {});
    }
    static std::vector<double> Values(const RValue& array)
    {
        std::vector<double> out;
        // A result that is no array gives an empty list. The caller then fails on the size and
        // pArray is not read from another kind of value.
        if (array.Kind() != VALUE_ARRAY) return out;
        for (int32_t i = 0; i < RValueArray_Length(array.pArray); ++i)
            out.push_back(RValue_AsReal(RValueArray_Item(array.pArray, i)));
        return out;
    }
    RValue Matrix(const std::vector<double>& m)
    {
        // The count is not checked, so tests can also build arrays that are too short and provoke
        // the size errors.
        std::vector<RValue> items;
        for (double v : m) items.push_back(Num(v));
        return Array(items);
    }
    static void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what)
    {
        // The assertion leaves this helper on a size mismatch, which keeps the loop from reading
        // past the end of want. It does not stop the calling test.
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " [" << i << "]";
    }
};

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(Graphics3DBuiltins, TextureFlushDropsDeviceCopiesButKeptOnes)
{
    HostRecordingDevice device;
    // The device is a local object, so the global pointer has to be cleared before the test ends
    // or it would dangle.
    g_pGraphicsDevice = &device;
    const std::vector<uint32_t> pixels(4, 0xFFFFFFFFu);
    // 2 x 2 pixels of 4 bytes make the 16 bytes passed as the size.
    const int32_t slot = Texture_CreateFromData(2, 2, reinterpret_cast<const uint8_t*>(pixels.data()), 16, 6);
    DeviceTexture* texture = Texture_GetDeviceTexture(slot);
    ASSERT_NE(texture, nullptr);
    Graphics_PrefetchTexture(texture);
    DeviceTexture* kept = Graphics_CreateTexture(4, 4, 1, kCreateRenderTarget | kCreateKept, 6);
    ASSERT_TRUE(SetupD3DTexture(kept, 0, nullptr, 0, 0));
    // The texture must have views before the flush, otherwise the null check after it would prove
    // nothing.
    ASSERT_NE(texture->views, nullptr);

    EXPECT_EQ(Real("draw_texture_flush", {}), 0);
    EXPECT_EQ(texture->views, nullptr);
    // This texture was created with kCreateKept, and the flush passes over it.
    EXPECT_NE(kept->views, nullptr);
    // The flushed texture is made again from its pixels on its next use.
    Graphics_PrefetchTexture(texture);
    EXPECT_NE(texture->views, nullptr);

    // Both textures are freed while the device is still set.
    Graphics_FreeTexture(kept);
    Texture_Free(slot);
    g_pGraphicsDevice = nullptr;
}

TEST_F(Graphics3DBuiltins, BuildAndTransform)
{
    // The sixth argument is the rotation about z and the last three are the scales. Vertices are
    // rows, so the first row of the result, (0, -1, 0), is where (1, 0, 0) goes.
    ExpectNear(Values(Call("matrix_build", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(90), Num(1), Num(1), Num(1)})),
               {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "z rotation of 90");
    ExpectNear(Values(Call("matrix_build", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(2), Num(3), Num(4)})),
               {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}, "scales");
    EXPECT_EQ(Raised("matrix_build", {Num(0)}), "Illegal argument count or type");
    const RValue translate = Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
    ExpectNear(Values(Call("matrix_transform_vertex", {Matrix(kIdentity), Num(1), Num(2), Num(3)})), {1, 2, 3},
               "identity");
    // The fourth coordinate multiplies the translation row: x is 1 + 0 * 10 = 1. Passing it also
    // makes the result four values long instead of three.
    ExpectNear(Values(Call("matrix_transform_vertex", {translate, Num(1), Num(2), Num(3), Num(0)})), {1, 2, 3, 0},
               "w 0 ignores the translation");
    // Translation first, then a z rotation of 90: (1, 0, 0) -> (11, 0, 0) -> (0, -11, 0).
    const RValue rotate = Call("matrix_build", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(90), Num(1), Num(1), Num(1)});
    // The left matrix is applied first. With the operands swapped, (1, 0, 0) would turn to (0, -1,
    // 0) and then move to (10, -1, 0), so the expected (0, -11, 0) pins the order.
    const RValue product = Call("matrix_multiply", {Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1}), rotate});
    ExpectNear(Values(Call("matrix_transform_vertex", {product, Num(1), Num(0), Num(0)})), {0, -11, 0}, "product");
    EXPECT_EQ(Raised("matrix_multiply", {rotate}), "Illegal argument count expected 2 got 1");
    EXPECT_EQ(Raised("matrix_multiply", {rotate, Num(1)}), "Illegal argument type expected array");
    // Two elements are enough to pass the array check, so this reaches the later check for 16
    // elements.
    EXPECT_EQ(Raised("matrix_multiply", {rotate, Matrix({1, 2})}), "Illegal matrix expected array with 16 elements");
    // The width is 0 and the other three values are usable, so the zero width alone causes the
    // error.
    EXPECT_EQ(Raised("matrix_build_projection_perspective", {Num(0), Num(1), Num(1), Num(2)}),
              "matrix_build_projection_perspective() - can't have width or height of zero");
}

TEST_F(Graphics3DBuiltins, GetAndSetDeviceMatrices)
{
    // Device matrices are kept while a device exists.
    HostRecordingDevice device;
    g_pGraphicsDevice = &device;
    // The translation makes the matrix differ from its transpose, so a swap of rows and columns on
    // the way in or out would show.
    const RValue m = Matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1});
    Call("matrix_set", {Num(2), m});
    ExpectNear(Values(Call("matrix_get", {Num(2)})), Values(m), "world");
    // The world matrix goes back to identity so that the scale does not reach later drawing.
    Call("matrix_set", {Num(2), Matrix(kIdentity)});
    EXPECT_EQ(Raised("matrix_get", {Num(3)}), "Illegal matrix type");
    // Type 0 is accepted here, since the error is about the second argument. A number and a
    // one-element array are refused with different texts.
    EXPECT_EQ(Raised("matrix_set", {Num(0), Num(1)}), "Illegal argument type, expecting matrix");
    EXPECT_EQ(Raised("matrix_set", {Num(0), Matrix({1})}), "Illegal matrix");
    // Objects made through this device are released while it is still alive and still set.
    StateManager_ReleaseObjects();
    g_pGraphicsDevice = nullptr;
}

TEST_F(Graphics3DBuiltins, MatrixStack)
{
    EXPECT_EQ(Real("matrix_stack_is_empty", {}), 1);
    const RValue scale = Matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    const RValue move = Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1});
    Call("matrix_stack_push", {scale});
    // The product moves by 1 and then scales by 2, so the x translation reads 2. The opposite
    // order would leave it at 1.
    Call("matrix_stack_push", {move});
    // The new top is the pushed matrix times the previous top: move, then scale.
    ExpectNear(Values(Call("matrix_stack_top", {})), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1}, "top");
    EXPECT_EQ(Raised("matrix_stack_push", {Num(1)}), "matrix_stack_push() - argument must be matrix");
    EXPECT_EQ(Raised("matrix_stack_set", {}), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(Raised("matrix_stack_set", {Matrix({1})}), "matrix_stack_set() - Illegal matrix");
    // The refused calls left two matrices on the stack. They have to go before the capacity is
    // counted from zero.
    Call("matrix_stack_clear", {});
    // A push without an argument is allowed and takes up an entry. Fifty of them fill the stack,
    // and the next one raises the error.
    for (int32_t i = 0; i < 50; ++i) Call("matrix_stack_push", {});
    EXPECT_EQ(Raised("matrix_stack_push", {}), "matrix_stack_push() - stack is full");
    Call("matrix_stack_clear", {});
    // Popping an empty stack is harmless: after two pops it still reports empty, and its top is
    // the identity.
    Call("matrix_stack_pop", {});
    Call("matrix_stack_pop", {});
    EXPECT_EQ(Real("matrix_stack_is_empty", {}), 1);
    ExpectNear(Values(Call("matrix_stack_top", {})), kIdentity, "identity base");
}

TEST_F(Graphics3DBuiltins, AMatrixWithAnElementThatIsNoNumberChangesNothing)
{
    HostRecordingDevice device;
    g_pGraphicsDevice = &device;
    const RValue scale = Matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    Call("matrix_stack_push", {scale});
    Call("matrix_set", {Num(2), scale});
    // Element 5 is text that reads as no number; those before it are good.
    std::vector<RValue> items;
    // Five numbers, one text and ten more numbers make 16 elements, so the length check passes and
    // the text itself causes the failure. The sevens occur nowhere in the scale matrix, so a copy
    // that stopped halfway would show in elements 0 to 4.
    for (double v : {7, 7, 7, 7, 7}) items.push_back(Num(v));
    items.push_back(mathstr::Str("x"));
    for (int32_t i = 6; i < 16; ++i) items.push_back(Num(7));
    const RValue bad = Array(items);
    // The top is noted before the bad calls, and both names are compared with the same values.
    const std::vector<double> top = Values(Call("matrix_stack_top", {}));
    for (const char* name : {"matrix_stack_set", "matrix_stack_push"})
    {
        // Just the fact that an error is raised is checked here, not its wording.
        EXPECT_NE(Raised(name, {bad}), "") << name;
        ExpectNear(Values(Call("matrix_stack_top", {})), top, name);
    }
    EXPECT_EQ(Real("matrix_stack_is_empty", {}), 0);
    // One pop empties the stack, which shows that the refused push did not add an entry.
    Call("matrix_stack_pop", {});
    EXPECT_EQ(Real("matrix_stack_is_empty", {}), 1);
    EXPECT_NE(Raised("matrix_set", {Num(2), bad}), "");
    // The device matrix still holds the earlier scale, so matrix_set also reads the whole array
    // before it writes.
    ExpectNear(Values(Call("matrix_get", {Num(2)})), Values(scale), "world");
    Call("matrix_set", {Num(2), Matrix(kIdentity)});
    // A text that reads as a number is that number.
    items[5] = mathstr::Str("7");
    // The stack is empty at this point, and matrix_stack_set still replaces what matrix_stack_top
    // returns. SetUp clears the stack before the next test.
    Call("matrix_stack_set", {Array(items)});
    ExpectNear(Values(Call("matrix_stack_top", {})), std::vector<double>(16, 7), "text as a number");
    StateManager_ReleaseObjects();
    g_pGraphicsDevice = nullptr;
}

TEST_F(Graphics3DBuiltins, BlendModesAndColourWrites)
{
    Call("gpu_set_blendmode", {Num(1)});
    EXPECT_EQ(Real("gpu_get_blendmode", {}), 1);
    Call("gpu_set_blendmode_ext_sepalpha", {Num(5), Num(6), Num(2), Num(2)});
    // Separate alpha factors match no single blend mode number, so the getter answers -1. Setting
    // the pair 5 and 6 for colour and alpha together reads back as mode 0.
    EXPECT_EQ(Real("gpu_get_blendmode", {}), -1);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(33), 1u);
    Call("gpu_set_blendmode_ext", {Array({Num(5), Num(6)})});
    EXPECT_EQ(Real("gpu_get_blendmode", {}), 0);
    EXPECT_EQ(Raised("gpu_set_blendmode_ext", {Array({Num(5)})}),
              "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    Call("gpu_set_colourwriteenable", {Num(1), Num(0), Num(1), Num(0)});
    // The four switches are packed into one mask, the first in the lowest bit: 1 + 0 + 4 + 0 = 5.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(24), 5u);
    EXPECT_EQ(Values(Call("gpu_get_colourwriteenable", {})), (std::vector<double>{1, 0, 1, 0}));
    EXPECT_EQ(Raised("gpu_set_colourwriteenable", {Array({Num(1), Num(1), Num(1)})}),
              "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    EXPECT_EQ(Raised("gpu_get_zfunc", {Num(1)}), "gpu_get_zfunc() - shouldn't take any arguments");
}

// The four switches' count messages carry a form feed right after "true",
// so the word after it reads "alse".
TEST_F(Graphics3DBuiltins, TheSwitchesCountMessagesKeepTheirFormFeed)
{
    // The adjacent literals are joined with nothing between them, so the expected text holds one
    // form feed byte followed by "alse".
    for (const char* name : {"gpu_set_blendenable", "gpu_set_ztestenable", "gpu_set_zwriteenable", "gpu_set_alphatestenable"})
        EXPECT_EQ(Raised(name, {}), std::string(name) + "() - wrong number of parameters (takes a single true\f"
                                                       "alse parameter)");
}

TEST_F(Graphics3DBuiltins, FogAndSamplerSetters)
{
    Call("gpu_set_fog", {Num(1), Num(0x00FF00), Num(10), Num(20)});
    // Turning fog off changes just the switch. The colour, start and end passed along are ignored,
    // so the getter still gives 0x00FF00 with a full alpha byte, and 10 and 20.
    Call("gpu_set_fog", {Num(0), Num(0x0000FF), Num(0), Num(100)});
    EXPECT_EQ(Values(Call("gpu_get_fog", {})), (std::vector<double>{0, double(0xFF00FF00u), 10, 20}));

    // Noted first, because a call for a stage out of range must not end up changing stage 0.
    const uint32_t aniso = g_RenderStateManager.GetSamplerState(0, 8);
    {
        // A value outside 1..16 only writes its line, checked before the stage.
        ConsoleCapture console;
        Call("gpu_set_tex_max_aniso", {Num(17)});
        Call("gpu_set_tex_max_aniso_ext", {Num(9), Num(0)});
        // The _ext setter names the function without _ext in its line. Neither line ends with a
        // newline, so the two texts run together.
        EXPECT_EQ(console.debug.Text(), "gpu_set_tex_max_aniso() - value must be between 1 and 16"
                                        "gpu_set_tex_max_aniso() - value must be between 1 and 16");
    }
    // The value 4 is good but stage 9 does not exist, so the call is dropped and stage 0 keeps its
    // value.
    Call("gpu_set_tex_max_aniso_ext", {Num(9), Num(4)});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, 8), aniso);
    Call("gpu_set_tex_max_aniso_ext", {Num(3), Num(4)});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(3, 8), 4u);
    Call("gpu_set_texfilter", {Num(1)});
    Call("gpu_set_texfilter_ext", {Num(2), Num(0)});
    // Stage 8 is one past the last, so this call has no effect.
    Call("gpu_set_texfilter_ext", {Num(8), Num(0)});
    EXPECT_EQ(Real("gpu_get_texfilter", {}), 1);
    // Two spellings of this getter are in the table, tex_filter_ext and texfilter_ext, and both
    // are called here.
    EXPECT_EQ(Real("gpu_get_tex_filter_ext", {Num(2)}), 0);
    // Stage 7 was not named by any call, so its 1 comes from the setter without a stage, which
    // reaches the other stages too. The getter answers 0 for stage 8.
    EXPECT_EQ(Real("gpu_get_texfilter_ext", {Num(7)}), 1);
    EXPECT_EQ(Real("gpu_get_texfilter_ext", {Num(8)}), 0);
    Call("gpu_set_tex_mip_bias_ext", {Num(1), Num(0.5)});
    EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {Num(1)}), 0.5);
    // Out of range, the bias getter answers -1, where the filter getter answers 0.
    EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {Num(9)}), -1);
}

TEST_F(Graphics3DBuiltins, StateMapRestoresEveryState)
{
    const int32_t saved = int32_t(Real("gpu_get_state", {}));
    // A full copy of the manager serves as the reference, independent of the map that
    // gpu_get_state filled.
    RenderStateManager before = g_RenderStateManager;
    // The changes touch blending, fog, culling, one sampler setting without a stage and one for
    // stage 5 alone, so a restore that skipped one of these groups would be noticed.
    Call("gpu_set_blendmode_ext_sepalpha", {Num(2), Num(2), Num(3), Num(3)});
    Call("gpu_set_fog", {Num(1), Num(0x123456), Num(1.5), Num(2.5)});
    Call("gpu_set_cullmode", {Num(2)});
    Call("gpu_set_tex_repeat", {Num(1)});
    Call("gpu_set_tex_min_mip_ext", {Num(5), Num(3)});
    Call("gpu_set_state", {Num(saved)});
    for (int32_t id : {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 17, 18, 24, 33, 34, 35})
    {
        EXPECT_EQ(g_RenderStateManager.GetRenderState(id), before.GetRenderState(id)) << "render state " << id;
    }
    for (int32_t stage = 0; stage < kSamplerStages; ++stage)
        for (int32_t kind = 0; kind < kSamplerKinds; ++kind)
            EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, kind), before.GetSamplerState(stage, kind))
                << "stage " << stage << " kind " << kind;

    // A key without digits names stage 0.
    const int32_t map = DS_MapCreate();
    // A map with a single key is accepted. This key sets sampler kind 0.
    DS_MapAddReal(map, "magfilter", 1);
    Call("gpu_set_state", {Num(map)});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, 0), 1u);
    EXPECT_EQ(Raised("gpu_set_state", {}), "gpu_set_state() - wrong number of arguments - should take ds_map");
    EXPECT_EQ(Raised("gpu_set_state", {Num(99999)}), "gpu_set_state() - ds_map index is invalid");
}

TEST_F(Graphics3DBuiltins, Lights)
{
    Call("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(2), Num(0xFFFFFF)});
    // The values are the enabled flag, the kind (0 direction, 1 point), x, y, z, the range and the
    // colour. The direction (0, 0, 2) is stored at length 1 and read back negated, so z is -1 here
    // while g_Lights holds 1. The colour gains a full alpha byte.
    EXPECT_EQ(Values(Call("draw_light_get", {Num(0)})), (std::vector<double>{0, 0, 0, 0, -1, 1, 0xFFFFFFFF}));
    EXPECT_EQ(g_Lights[0].z, 1.0f);
    Call("draw_light_enable", {Num(0), Num(1)});
    EXPECT_EQ(Values(Call("draw_light_get", {Num(0)}))[0], 1);
    Call("draw_light_define_point", {Num(3), Num(10), Num(20), Num(30), Num(100), Num(0x0000FF)});
    // Defining a light does not enable it, so the first value is still 0. A point light keeps its
    // position and range as given.
    EXPECT_EQ(Values(Call("draw_light_get", {Num(3)})), (std::vector<double>{0, 1, 10, 20, 30, 100, 0xFF0000FF}));
    Call("draw_light_define_ambient", {Num(0x808080)});
    // The ambient colour comes back without an alpha byte, unlike the colours of the lights.
    EXPECT_EQ(Real("draw_light_get_ambient", {}), 0x808080);
    EXPECT_EQ(Raised("draw_light_enable", {Num(8), Num(1)}),
              "Light index out of range - must be between 0 and 7 (inclusive)");
    EXPECT_EQ(Raised("draw_light_get", {Num(8)}), "draw_light_get() - light index out of range");
    Call("draw_set_lighting", {Num(1)});
    EXPECT_EQ(Real("draw_get_lighting", {}), 1);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(21), 1u);
    // Lighting and light 0 are global state, so both are switched off again.
    Call("draw_set_lighting", {Num(0)});
    Call("draw_light_enable", {Num(0), Num(0)});
}
} // namespace
