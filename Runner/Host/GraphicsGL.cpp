// The graphics device on OpenGL 3.3 core. State objects are descriptions
// applied whole when bound; render targets are framebuffer objects made per
// combination of attachments and kept until one of them is released.
#include "Host/Graphics.h"
#include "Host/Window.h"

// This must stand before glcorearb.h is included: with it the header declares the OpenGL functions
// themselves and not just their pointer types, and the code below calls them directly by name.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#ifndef GL_TEXTURE_MAX_ANISOTROPY
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#endif
// The S3TC formats (GL_EXT_texture_compression_s3tc): BC1, BC2 and BC3.
#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

// Bytes in one pixel, used below to turn a byte pitch into a row length in pixels. A format not
// listed answers 1, which fits R8. The block formats land there too although they have no size per
// pixel, so callers sort them out with Host_IsBlockCompressed or FindFormat before relying on this
// number.
uint32_t Host_FormatBytesPerPixel(HostFormat format)
{
    switch (format)
    {
    case HostFormat::RGBA8:
    case HostFormat::R32F:
    case HostFormat::D24S8:
    case HostFormat::BGRA8:
        return 4;
    case HostFormat::R16F:
    case HostFormat::RGBA4:
    case HostFormat::RG8:
        return 2;
    case HostFormat::RGBA16F:
        return 8;
    case HostFormat::RGBA32F:
        return 16;
    default:
        return 1;
    }
}

bool Host_IsBlockCompressed(HostFormat format)
{
    return format == HostFormat::BC1 || format == HostFormat::BC2 || format == HostFormat::BC3;
}

uint64_t Host_FormatDataSize(HostFormat format, uint32_t width, uint32_t height)
{
    // The cast stands on the first factor so that the whole product is worked out in 64 bits: 16
    // bytes times 32768 by 32768 pixels is 2^34, which 32 bits cannot hold.
    if (!Host_IsBlockCompressed(format)) return uint64_t(Host_FormatBytesPerPixel(format)) * width * height;
    // A block covers 4 by 4 pixels and a part block is stored whole, so each side is rounded up. A
    // BC1 image of 10 by 6 has 3 * 2 = 6 blocks, 48 bytes; the same image in BC2 or BC3 takes 96.
    const uint64_t blocks = uint64_t((width + 3) / 4) * ((height + 3) / 4);
    return blocks * (format == HostFormat::BC1 ? 8 : 16);
}

namespace
{
// Puts the two bytes together low byte first, so the result does not depend on the machine's byte
// order and the pointer may have any alignment.
uint16_t LoadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// The four colours of a colour block, RGBA8 with red lowest. Three colours
// and transparent black when the first endpoint is not above the second,
// unless the block carries its alpha apart (BC2, BC3: always four).
void BlockColours(const uint8_t* block, bool fourAlways, uint32_t out[4])
{
    const uint16_t e[2] = {LoadU16(block), LoadU16(block + 2)};
    int32_t c[4][3];
    for (int i = 0; i < 2; ++i)
    {
        // An endpoint packs five bits of red, six of green and five of blue, red uppermost. The
        // top bits of each channel are repeated below it when widening to eight, so that both ends
        // of the range are reached: red 31 gives 248 | 7 = 255 and red 16 gives 128 | 4 = 132,
        // where a plain shift would stop at 248.
        const int32_t r = e[i] >> 11, g = (e[i] >> 5) & 63, b = e[i] & 31;
        c[i][0] = (r << 3) | (r >> 2);
        c[i][1] = (g << 2) | (g >> 4);
        c[i][2] = (b << 3) | (b >> 2);
    }
    // The order of the two packed endpoints selects the mode, so the raw 16-bit values are
    // compared and not the widened channels. With 0xF800 (red) before 0x001F (blue) there are four
    // colours, and entry 2 is red 170, blue 85. With the two swapped, entry 2 is the plain
    // average, 127 each, and entry 3 is transparent black.
    const bool four = fourAlways || e[0] > e[1];
    for (int k = 0; k < 3; ++k)
    {
        c[2][k] = four ? (2 * c[0][k] + c[1][k]) / 3 : (c[0][k] + c[1][k]) / 2;
        c[3][k] = four ? (c[0][k] + 2 * c[1][k]) / 3 : 0;
    }
    for (int i = 0; i < 4; ++i)
        out[i] = uint32_t(c[i][0]) | uint32_t(c[i][1]) << 8 | uint32_t(c[i][2]) << 16 |
                 (four || i < 3 ? 0xFF000000u : 0u);
}
} // namespace

// Decodes a whole image of blocks into width * height pixels without padding between rows. Blocks
// are read left to right, then top to bottom, and out must have room for every pixel of the image.
// Alpha comes from the palette for BC1, from four bits per pixel for BC2, and from a second small
// palette for BC3.
void Host_DecodeBlocks(HostFormat format, uint32_t width, uint32_t height, const uint8_t* blocks, uint32_t* out)
{
    const uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const uint32_t stride = format == HostFormat::BC1 ? 8 : 16;
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx)
        {
            const uint8_t* block = blocks + (size_t(by) * bw + bx) * stride;
            // BC2 and BC3 blocks hold eight bytes of alpha and then eight bytes of colour; a BC1
            // block is the colour half alone. That is also why the palette is told to use four
            // colours for anything but BC1.
            const uint8_t* colour = format == HostFormat::BC1 ? block : block + 8;
            uint32_t palette[4];
            BlockColours(colour, format != HostFormat::BC1, palette);
            uint8_t alphas[8] = {};
            if (format == HostFormat::BC3)
            {
                const int32_t a0 = block[0], a1 = block[1];
                alphas[0] = uint8_t(a0);
                alphas[1] = uint8_t(a1);
                // As with the colours, the order of the endpoints selects the mode. Endpoints 200
                // and 60 are followed by six steps between them, the first (6 * 200 + 60) / 7 =
                // 180. Endpoints 60 and 200 are followed by four, the first (4 * 60 + 200) / 5 =
                // 88, and the last two entries are then exactly 0 and 255.
                if (a0 > a1)
                    for (int32_t i = 1; i < 7; ++i) alphas[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
                else
                {
                    for (int32_t i = 1; i < 5; ++i) alphas[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
                    alphas[6] = 0;
                    alphas[7] = 255;
                }
            }
            uint64_t alphaBits = 0;
            // Gathers the first eight bytes with byte 0 lowest, so that pixel 0 has the lowest
            // bits. In BC3 the two lowest bytes are the endpoints; shifting them out leaves 48
            // bits, three for each of the sixteen pixels.
            for (int i = 7; i >= 0; --i) alphaBits = alphaBits << 8 | block[i];
            if (format == HostFormat::BC3) alphaBits >>= 16;
            const uint32_t indices = uint32_t(colour[4]) | uint32_t(colour[5]) << 8 | uint32_t(colour[6]) << 16 |
                                     uint32_t(colour[7]) << 24;
            for (uint32_t t = 0; t < 16; ++t)
            {
                // Pixels run along the rows of the block: t = 6 is column 2 of row 1. An image
                // whose sides are not multiples of four has blocks that reach past its edge, and
                // those pixels are dropped. At a width of 5 the second block gives just its first
                // column; without the test the rest would be written into the next row, or past
                // the end of out.
                const uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
                if (x >= width || y >= height) continue;
                uint32_t p = palette[(indices >> (2 * t)) & 3];
                // The alpha of the palette entry is replaced, the colour kept. Times 17 spreads
                // four bits over eight: 15 becomes 255 and 8 becomes 136.
                if (format == HostFormat::BC2)
                    p = (p & 0xFFFFFFu) | uint32_t(((alphaBits >> (4 * t)) & 15) * 17) << 24;
                else if (format == HostFormat::BC3)
                    p = (p & 0xFFFFFFu) | uint32_t(alphas[(alphaBits >> (3 * t)) & 7]) << 24;
                out[size_t(y) * width + x] = p;
            }
        }
}

namespace
{
// How one host format is spelt for OpenGL: the format of the storage, and the channel order and
// component type of the pixels handed in and out. The same row serves creation, update and
// reading, so bytes written to a texture come back in the same arrangement.
struct FormatInfo
{
    HostFormat format;
    GLenum internal, layout, type;
};
// Formats the device can make; anything else is refused as unsupported.
constexpr FormatInfo kFormats[] = {
    {HostFormat::RGBA8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {HostFormat::BGRA8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {HostFormat::R16F, GL_R16F, GL_RED, GL_HALF_FLOAT},
    {HostFormat::R32F, GL_R32F, GL_RED, GL_FLOAT},
    {HostFormat::RGBA4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV},
    {HostFormat::R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {HostFormat::RG8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {HostFormat::RGBA16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {HostFormat::RGBA32F, GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {HostFormat::D24S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
};
// Answers null for a format missing from the table, the block formats among them. A texture that
// CreateTexture has made in another format is therefore sure to have an entry, which is why
// UpdateTexture uses the result without a test.
const FormatInfo* FindFormat(HostFormat f)
{
    for (const FormatInfo& i : kFormats)
        if (i.format == f) return &i;
    return nullptr;
}

// Direct3D numbers to OpenGL enums; index = the Direct3D number.
constexpr GLenum kBlend[16] = {GL_ZERO,
                               GL_ZERO,
                               GL_ONE,
                               GL_SRC_COLOR,
                               GL_ONE_MINUS_SRC_COLOR,
                               GL_SRC_ALPHA,
                               GL_ONE_MINUS_SRC_ALPHA,
                               GL_DST_ALPHA,
                               GL_ONE_MINUS_DST_ALPHA,
                               GL_DST_COLOR,
                               GL_ONE_MINUS_DST_COLOR,
                               GL_SRC_ALPHA_SATURATE,
                               GL_ZERO,
                               GL_ZERO,
                               GL_CONSTANT_COLOR,
                               GL_ONE_MINUS_CONSTANT_COLOR};
// Index 0 and numbers past the end of the table both end as GL_ALWAYS, so a description with an
// unknown comparison lets everything through instead of reading outside the array.
constexpr GLenum kComparison[9] = {GL_ALWAYS, GL_NEVER,  GL_LESS,     GL_EQUAL, GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
constexpr GLenum kStencilOp[9] = {GL_KEEP, GL_KEEP, GL_ZERO,      GL_REPLACE,  GL_INCR,
                                  GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
constexpr GLenum kPrimitive[6] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP};

// Numbers outside the table are taken as entry 0, GL_ZERO. The gaps in the numbering, 12 and 13,
// hold GL_ZERO as well.
GLenum Blend(uint8_t v)
{
    return kBlend[v < 16 ? v : 0];
}
GLenum Comparison(uint8_t v)
{
    return kComparison[v < 9 ? v : 8];
}
GLenum StencilOp(uint8_t v)
{
    return kStencilOp[v < 9 ? v : 1];
}

// Textures are made, filled and read on a unit of their own, past the
// stages: binding one there never changes what a stage samples, so the
// engine's record of each stage's texture stays true.
constexpr GLuint kWorkUnit = kHostMaxStages;

// The device's own part of a texture. The window's image is one too, with the window flag set and
// no GL name, so each method that takes a texture has to test the flag or the target before it
// hands the name to OpenGL.
struct GLTexture : HostTexture
{
    GLuint name = 0;      // 0 for the window's image
    GLenum target = GL_TEXTURE_2D; // GL_TEXTURE_2D_MULTISAMPLE with more than one sample
    bool window = false;  // the default framebuffer
    // A depth clear made while the depth image was left off the framebuffer:
    // done when the image is next attached or sampled (flags as the clear's).
    uint32_t clearFlags = 0;
    // Meaningful just for the parts whose bit is set in clearFlags: bit 1 for the depth, bit 2 for
    // the stencil.
    float clearDepth = 1.0f;
    uint8_t clearStencil = 0;
};
struct GLBlend : HostBlendState
{
};
struct GLDepthStencil : HostDepthStencilState
{
};
struct GLRasterizer : HostRasterizerState
{
};
struct GLSampler : HostSamplerState
{
    GLuint name = 0;
};
struct GLBuffer : HostBuffer
{
    GLuint name = 0;
};
struct GLLayout : HostInputLayout
{
};
struct GLProgram : HostProgram
{
    GLuint name = 0;
};

// One cached framebuffer and the attachments it was built from: the colour targets in order, null
// where a slot is empty, and the depth image last. Images are compared by address, so an entry
// must go before its texture is deleted; a later texture at the same address would otherwise be
// given the old framebuffer. ForgetTarget sees to that.
struct FramebufferEntry
{
    HostTexture* key[kHostMaxColourTargets + 1] = {};
    GLuint fbo = 0;
};

class GLDevice final : public HostGraphicsDevice
{
  public:
    // Window device: the SDL window and its context; off-screen: EGL.
    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
    // One of the two contexts is set, according to the function that made the device. The
    // destructor tears down whichever it finds, and the window itself is left to its owner.
    EGLDisplay m_eglDisplay = EGL_NO_DISPLAY;
    EGLContext m_eglContext = EGL_NO_CONTEXT;
    bool m_software = false;
    std::string m_renderer;

    GLTexture m_backBuffer;              // the window, or an image when off-screen
    GLuint m_vao = 0;
    // Two framebuffers for work outside drawing: this one is the source of reads and blits,
    // m_resolveFbo the destination of blits, made at the first blit. An image is attached for one
    // operation and taken off again afterwards, so neither holds on to a texture that is later
    // released.
    GLuint m_readFbo = 0;
    GLuint m_resolveFbo = 0;
    std::vector<FramebufferEntry> m_framebuffers;
    // The targets as last set, held as plain pointers without ownership. Release clears a texture
    // out of here through ForgetTarget before deleting it.
    HostTexture* m_targets[kHostMaxColourTargets] = {};
    HostTexture* m_depthTarget = nullptr;
    uint32_t m_targetCount = 0;
    bool m_windowBound = false;
    float m_viewport[6] = {0, 0, 1, 1, 0, 1};
    int32_t m_scissor[4] = {0, 0, 1, 1};
    // These three descriptions mirror what the driver has at the moment. The setters compare
    // against them and leave the driver alone when nothing differs, so code that changes blending,
    // masks, depth or raster state directly has to put it back with the matching Apply method, or
    // the next equal state will be skipped wrongly.
    HostRasterizerDesc m_raster;
    HostBlendDesc m_blend;
    HostDepthStencilDesc m_depth;
    GLLayout* m_layout = nullptr;
    GLBuffer* m_vertexBuffer = nullptr;
    uint32_t m_stride = 0, m_vertexOffset = 0;
    // Set when the layout, vertex buffer, stride or offset changes. The attribute pointers are
    // then rebuilt once at the next draw, however many of the four were changed before it.
    bool m_attribsDirty = true;
    // -1 matches neither 0 nor 1, so the first Present sets the interval unless FindPacing has
    // already recorded one.
    int32_t m_swapInterval = -1;
    bool m_clipControl = false;

    ~GLDevice() override
    {
        // OpenGL objects can be deleted only while a context is current, so they go first and the
        // context last. On a device that failed in Setup some names are still 0, hence the
        // separate tests.
        if (m_context || m_eglContext != EGL_NO_CONTEXT)
        {
            if (m_swapFence) glDeleteSync(m_swapFence);
            for (FramebufferEntry& e : m_framebuffers) glDeleteFramebuffers(1, &e.fbo);
            if (m_readFbo) glDeleteFramebuffers(1, &m_readFbo);
            if (m_resolveFbo) glDeleteFramebuffers(1, &m_resolveFbo);
            if (m_vao) glDeleteVertexArrays(1, &m_vao);
            if (!m_backBuffer.window && m_backBuffer.name) glDeleteTextures(1, &m_backBuffer.name);
        }
        if (m_context) SDL_GL_DeleteContext(m_context);
        if (m_eglContext != EGL_NO_CONTEXT)
        {
            // The context is let go before it is destroyed: EGL keeps a context alive for as long
            // as it is current on a thread.
            eglMakeCurrent(m_eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(m_eglDisplay, m_eglContext);
        }
    }

    // Shared set-up once a context is current.
    bool Setup(std::string* error)
    {
        // The name the driver gives its renderer is the evidence for a software rasteriser. It has
        // to be read before FindPacing and before the hardware check in
        // Host_CreateWindowGraphicsDevice, which both go by m_software.
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        m_renderer = renderer ? renderer : "";
        m_software = m_renderer.find("llvmpipe") != std::string::npos ||
                     m_renderer.find("softpipe") != std::string::npos ||
                     m_renderer.find("swrast") != std::string::npos;
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        // The version is folded into one number for comparing: 3.3 becomes 33 and 4.5 becomes 45.
        // From 4.5 on clip control is part of OpenGL; below that the extension has to be listed.
        if (major * 10 + minor < 33)
        {
            if (error) *error = "OpenGL 3.3 is not available";
            return false;
        }
        m_clipControl = major * 10 + minor >= 45 || HasExtension("GL_ARB_clip_control");
        glGenVertexArrays(1, &m_vao);
        // The core profile refuses to draw without a vertex array object. One is bound here and
        // stays bound; the attributes in it are rewritten when they change.
        glBindVertexArray(m_vao);
        glGenFramebuffers(1, &m_readFbo);
        // The work unit stays the active one from here on. SetShaderResource leaves it for a
        // moment and comes back, so the plain glBindTexture calls elsewhere reach this unit
        // without selecting it.
        glActiveTexture(GL_TEXTURE0 + kWorkUnit);
        glEnable(GL_SCISSOR_TEST);
        ApplyOrigin();
        // Rows in host memory are taken without padding. With OpenGL's default alignment of 4, an
        // R8 image 5 pixels wide would be read as if each row took 8 bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Brings the driver into line with the default descriptions held in the members, which the
        // setters rely on when they skip an equal state. The blend colour needs no call, since
        // OpenGL starts with the zeros that m_blendFactor holds.
        ApplyBlend();
        ApplyDepth(0);
        ApplyRaster();
        while (glGetError() != GL_NO_ERROR) {}
        return true;
    }

    bool HasExtension(const char* name)
    {
        // In the core profile the extensions can be asked for one at a time by index and not as
        // one long string. Whole names are compared, so a name that merely begins like another
        // does not match.
        GLint n = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &n);
        for (GLint i = 0; i < n; ++i)
        {
            const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
            if (e && std::strcmp(e, name) == 0) return true;
        }
        return false;
    }

    // A failed call leaves an error behind: reported as a failed result.
    static HostHResult Check()
    {
        // OpenGL can hold several errors, so they are read until none is left; one left over would
        // be blamed on the next call that checks. The first decides the result. Errors from
        // earlier calls that were not checked are counted here as well.
        GLenum e, first = GL_NO_ERROR;
        while ((e = glGetError()) != GL_NO_ERROR)
            if (first == GL_NO_ERROR) first = e;
        if (first == GL_NO_ERROR) return kHostOk;
        return first == GL_OUT_OF_MEMORY ? kHostOutOfMemory : kHostFail;
    }

    // -- queries
    bool IsSoftware() const override { return m_software; }
    void* NativeContext() const override { return m_context ? m_context : static_cast<void*>(m_eglContext); }
    HostAdapterDesc GetAdapterDesc() const override
    {
        HostAdapterDesc d;
        d.description = m_renderer;
        return d;
    }
    uint32_t MaxTextureSize() const override
    {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        return uint32_t(v);
    }
    uint32_t CheckMultisampleQualityLevels(HostFormat format, uint32_t samples) override
    {
        const FormatInfo* f = FindFormat(format);
        if (!f) return 0;
        // The counts the driver lists, not every count up to its largest:
        // it would round another count up to one of these.
        GLint n = 0;
        glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, f->internal, GL_NUM_SAMPLE_COUNTS, 1, &n);
        GLint counts[32] = {};
        // The driver's count is held to the 32 places of the array before it is used as the length
        // of the second query.
        n = std::clamp(n, 0, 32);
        glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, f->internal, GL_SAMPLES, n, counts);
        return std::find(counts, counts + n, GLint(samples)) != counts + n ? 1 : 0;
    }
    // Device loss, where the context reports resets: a reset the context
    // took part in (or one of unknown cause) is the device's reset; the
    // context is gone until the device is made again.
    using ResetStatusFn = GLenum (*)();
    // Stays null unless the context was made to report resets and one of the three entry points
    // was found. GetDeviceRemovedReason then has nothing to ask and goes on returning kHostOk.
    ResetStatusFn m_resetStatus = nullptr;
    // The result is kept: once a loss has been seen the driver is not asked again, and every later
    // Present returns this value before it swaps.
    HostHResult m_lost = kHostOk;
    void FindResetStatus(void* (*lookup)(const char*))
    {
        GLint strategy = 0;
        glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
        while (glGetError() != GL_NO_ERROR) {}
        if (strategy != GL_LOSE_CONTEXT_ON_RESET) return;
        for (const char* name :
             {"glGetGraphicsResetStatus", "glGetGraphicsResetStatusARB", "glGetGraphicsResetStatusKHR"})
            if ((m_resetStatus = reinterpret_cast<ResetStatusFn>(lookup(name)))) return;
    }
    HostHResult GetDeviceRemovedReason() override
    {
        if (m_lost == kHostOk && m_resetStatus)
        {
            const GLenum status = m_resetStatus();
            if (status == GL_GUILTY_CONTEXT_RESET || status == GL_INNOCENT_CONTEXT_RESET)
                m_lost = kHostDeviceReset;
            else if (status != GL_NO_ERROR)
                m_lost = kHostDeviceRemoved;
        }
        return m_lost;
    }

    // -- textures
    // Hands out a texture just made, or deletes it when the driver refused it.
    HostHResult Keep(GLTexture* t, HostTexture** out)
    {
        // Ownership passes to the caller just on success. The creators leave *out null beforehand,
        // so after a refusal the caller holds nothing.
        const HostHResult r = Check();
        if (r != kHostOk)
        {
            glDeleteTextures(1, &t->name);
            delete t;
            return r;
        }
        *out = t;
        return kHostOk;
    }
    HostHResult CreateTexture(const HostTextureDesc& desc, const void* data, uint32_t pitch,
                              HostTexture** out) override
    {
        *out = nullptr;
        // Block formats and multisampled images branch off here, the block formats first because
        // they have no row in kFormats. What remains is an ordinary image with one sample,
        // whatever sample count of 0 or 1 was asked for.
        if (Host_IsBlockCompressed(desc.format)) return CreateBlockTexture(desc, data, out);
        const FormatInfo* f = FindFormat(desc.format);
        if (!f) return kHostUnsupported;
        if (desc.width == 0 || desc.height == 0 || desc.width > MaxTextureSize() || desc.height > MaxTextureSize())
            return kHostInvalidArg;
        if (desc.samples > 1) return CreateMultisampled(desc, *f, out);
        auto* t = new GLTexture;
        t->desc = desc;
        t->desc.mipLevels = std::max(1u, desc.mipLevels);
        t->desc.samples = 1;
        glGenTextures(1, &t->name);
        glBindTexture(GL_TEXTURE_2D, t->name);
        // Sampling with a mipmap filter needs every level up to the maximum to exist, and OpenGL's
        // default maximum is 1000. Without this line a texture with a single level would count as
        // incomplete and sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(t->desc.mipLevels - 1));
        const uint32_t bpp = Host_FormatBytesPerPixel(desc.format);
        // The image copied to the window is kept in the window's byte order
        // (an unsized format lets the driver take the order given here):
        // a software rasteriser draws into that order on its fast paths.
        GLint internal = GLint(f->internal);
        GLenum layout = f->layout;
        if (desc.format == HostFormat::RGBA8 && (desc.bind & kHostBindWindowOrder) &&
            (desc.bind & kHostBindRenderTarget) && !data)
        {
            internal = GL_RGBA;
            layout = GL_BGRA;
        }
        uint32_t w = desc.width, h = desc.height;
        // Each level is given storage at half the size of the one before, not below 1: a 10 by 4
        // image goes 10x4, 5x2, 2x1, 1x1. Level 0 alone receives the data; the others are filled
        // later by UpdateTexture or GenerateMips.
        for (uint32_t level = 0; level < t->desc.mipLevels; ++level)
        {
            const bool first = level == 0 && data;
            // The pitch is in bytes and OpenGL wants pixels: 1024 bytes of RGBA8 are 256 pixels. A
            // pitch of 0 means rows without gaps. The setting belongs to the context and not to
            // the texture, so it is put back to 0 after the loop, or later uploads would step
            // through their data wrongly.
            if (first) glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch ? pitch / bpp : 0));
            glTexImage2D(GL_TEXTURE_2D, GLint(level), internal, GLsizei(w), GLsizei(h), 0, layout, f->type,
                         first ? data : nullptr);
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return Keep(t, out);
    }

    // A multisampled target: drawn into, then resolved into a texture of one
    // sample (ResolveTexture) and given pixels written into that texture
    // (CopyToSamples); never sampled, read or filled itself.
    HostHResult CreateMultisampled(const HostTextureDesc& desc, const FormatInfo& f, HostTexture** out)
    {
        // These conditions follow from how the image is used: a multisample texture has no mip
        // levels in OpenGL, it must be a colour or depth target, and the sample count must be one
        // the driver lists for this very format.
        if (desc.mipLevels > 1 || !(desc.bind & (kHostBindRenderTarget | kHostBindDepthStencil)) ||
            !CheckMultisampleQualityLevels(desc.format, desc.samples))
            return kHostInvalidArg;
        auto* t = new GLTexture;
        t->desc = desc;
        t->desc.mipLevels = 1;
        t->target = GL_TEXTURE_2D_MULTISAMPLE;
        glGenTextures(1, &t->name);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t->name);
        // GL_TRUE asks for the same sample positions in every pixel. A framebuffer is complete
        // only if its multisample attachments agree on this, so colour and depth images made here
        // can be attached together.
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, GLsizei(desc.samples), f.internal, GLsizei(desc.width),
                                GLsizei(desc.height), GL_TRUE);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
        return Keep(t, out);
    }

    HostHResult ResolveTexture(HostTexture* destination, HostTexture* source) override
    {
        auto* d = static_cast<GLTexture*>(destination);
        auto* s = static_cast<GLTexture*>(source);
        if (!d || !s || d->target != GL_TEXTURE_2D) return kHostInvalidArg;
        // The whole image is resolved. Blit refuses a source whose size or format differs, so the
        // destination's size serves for both.
        return Blit(d, s, 0, 0, d->desc.width, d->desc.height);
    }

    HostHResult CopyToSamples(HostTexture* destination, HostTexture* source, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h) override
    {
        auto* d = static_cast<GLTexture*>(destination);
        auto* s = static_cast<GLTexture*>(source);
        // The last two tests catch sums that wrap round: with x = 0xFFFFFFF0 and w = 0x20 the sum
        // is 0x10, which would pass the comparison with the width but is less than x.
        if (!d || !s || d->target != GL_TEXTURE_2D_MULTISAMPLE || s->target != GL_TEXTURE_2D ||
            x + w > d->desc.width || y + h > d->desc.height || x + w < x || y + h < y)
            return kHostInvalidArg;
        return Blit(d, s, x, y, w, h);
    }

    // Copies a rectangle between two textures of one size and format, either
    // way between one sample and many (averaged, or given to every sample).
    HostHResult Blit(GLTexture* d, GLTexture* s, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        if (d->window || s->window || d->desc.format != s->desc.format || d->desc.width != s->desc.width ||
            d->desc.height != s->desc.height || Host_IsBlockCompressed(d->desc.format))
            return kHostInvalidArg;
        // Made at the first blit, so a device that does not use multisampling has no such
        // framebuffer.
        if (!m_resolveFbo) glGenFramebuffers(1, &m_resolveFbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, s->target, s->name, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolveFbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, d->target, d->name, 0);
        // A blit is cut by the scissor and written through the colour mask:
        // both are lifted for it.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        const auto x0 = GLint(x), y0 = GLint(y), x1 = GLint(x + w), y1 = GLint(y + h);
        glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glEnable(GL_SCISSOR_TEST);
        ApplyBlend();
        // The images are taken off both framebuffers again. The draw binding is left on
        // m_resolveFbo, and m_fboPending has BindPending bind the real targets before anything is
        // drawn.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, s->target, 0, 0);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, d->target, 0, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        m_fboPending = true; // the targets are bound again at the next draw
        return Check();
    }

    // Block formats are sampled only: stored compressed where the driver has
    // the S3TC formats, else decoded here into RGBA8.
    int m_s3tc = -1;
    bool HasS3TC()
    {
        // -1 means not asked yet. The extension list is walked at the first block texture and the
        // answer kept, as HasAnisotropy does for its own.
        if (m_s3tc < 0) m_s3tc = HasExtension("GL_EXT_texture_compression_s3tc");
        return m_s3tc == 1;
    }
    static GLenum BlockInternal(HostFormat f)
    {
        return f == HostFormat::BC1   ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
               : f == HostFormat::BC2 ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
                                      : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    }
    // Uploads a whole level of block data (null: storage only).
    void UploadBlocks(const HostTextureDesc& d, const void* data, bool sub)
    {
        // The size has to be exactly that of the blocks covering the image, because OpenGL refuses
        // compressed data of any other length.
        const auto size = GLsizei(Host_FormatDataSize(d.format, d.width, d.height));
        const GLsizei w = GLsizei(d.width), h = GLsizei(d.height);
        if (HasS3TC())
        {
            if (sub)
                glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, BlockInternal(d.format), size, data);
            else
                glCompressedTexImage2D(GL_TEXTURE_2D, 0, BlockInternal(d.format), w, h, 0, size, data);
            return;
        }
        // Without S3TC the storage is plain RGBA8, and the blocks are decoded here at every
        // upload. With sub set there must be data: UpdateTexture has refused a null pointer before
        // it comes here. The same test chooses the path at creation and at update, so both agree
        // on the kind of storage.
        std::vector<uint32_t> pixels;
        if (data)
        {
            pixels.resize(size_t(d.width) * d.height);
            Host_DecodeBlocks(d.format, d.width, d.height, static_cast<const uint8_t*>(data), pixels.data());
        }
        if (sub)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        else
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         data ? pixels.data() : nullptr);
    }
    HostHResult CreateBlockTexture(const HostTextureDesc& desc, const void* data, HostTexture** out)
    {
        // The bind flags must be the shader resource flag and nothing else, since a compressed
        // image cannot be drawn into. One level is made even if more were asked for, and t->desc
        // records that.
        if (desc.width == 0 || desc.height == 0 || desc.width > MaxTextureSize() || desc.height > MaxTextureSize() ||
            desc.bind != kHostBindShaderResource)
            return kHostInvalidArg;
        auto* t = new GLTexture;
        t->desc = desc;
        t->desc.mipLevels = 1;
        t->desc.samples = 1;
        glGenTextures(1, &t->name);
        glBindTexture(GL_TEXTURE_2D, t->name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        UploadBlocks(t->desc, data, false);
        return Keep(t, out);
    }

    HostHResult UpdateTexture(HostTexture* texture, uint32_t mip, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              const void* data, uint32_t pitch) override
    {
        auto* t = static_cast<GLTexture*>(texture);
        if (!t || t->window || !data || t->target != GL_TEXTURE_2D) return kHostInvalidArg;
        if (Host_IsBlockCompressed(t->desc.format))
        {
            // Only whole levels: a block holds sixteen pixels together.
            if (mip != 0 || x != 0 || y != 0 || w != t->desc.width || h != t->desc.height) return kHostInvalidArg;
            glBindTexture(GL_TEXTURE_2D, t->name);
            UploadBlocks(t->desc, data, true);
            return Check();
        }
        // The rectangle is checked against the size of the level it goes to, which is halved for
        // each level and at least 1: level 2 of an image 10 wide has 10 >> 2 = 2 columns. Besides
        // the ends, the sums are tested for wrapping round.
        const FormatInfo* f = FindFormat(t->desc.format);
        const uint32_t mw = std::max(1u, t->desc.width >> mip), mh = std::max(1u, t->desc.height >> mip);
        if (mip >= t->desc.mipLevels || x + w > mw || y + h > mh || x + w < x || y + h < y) return kHostInvalidArg;
        glBindTexture(GL_TEXTURE_2D, t->name);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / Host_FormatBytesPerPixel(t->desc.format)));
        glTexSubImage2D(GL_TEXTURE_2D, GLint(mip), GLint(x), GLint(y), GLsizei(w), GLsizei(h), f->layout, f->type,
                        data);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return Check();
    }

    HostHResult ReadTexture(HostTexture* texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h, void* out,
                            uint32_t pitch) override
    {
        auto* t = static_cast<GLTexture*>(texture);
        if (!t || !out || x + w > t->desc.width || y + h > t->desc.height || x + w < x || y + h < y)
            return kHostInvalidArg;
        const FormatInfo* f = FindFormat(t->desc.format);
        if (!f || t->desc.format == HostFormat::D24S8 || t->target != GL_TEXTURE_2D) return kHostUnsupported;
        const uint32_t bpp = Host_FormatBytesPerPixel(t->desc.format);
        if (t->window)
        {
            // The window is bottom-up: read the rows and turn them over.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadBuffer(GL_BACK);
            std::vector<uint8_t> rows(size_t(w) * h * 4);
            glReadPixels(GLint(x), GLint(t->desc.height - y - h), GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE,
                         rows.data());
            for (uint32_t r = 0; r < h; ++r)
                std::memcpy(static_cast<uint8_t*>(out) + size_t(r) * pitch, rows.data() + size_t(h - 1 - r) * w * 4,
                            size_t(w) * 4);
        }
        else
        {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            // The pitch is given to OpenGL in whole pixels, so it should be a multiple of the
            // pixel size; a remainder is lost in the division. Image targets already have row 0 at
            // the top, so here nothing is turned over.
            glPixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch / bpp));
            glReadPixels(GLint(x), GLint(y), GLsizei(w), GLsizei(h), f->layout, f->type, out);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return Check();
    }

    void GenerateMips(HostTexture* texture) override
    {
        auto* t = static_cast<GLTexture*>(texture);
        // Asks nothing of the driver when there is a single level, and refuses the window and
        // multisample images, which have no levels to fill.
        if (!t || t->window || t->desc.mipLevels < 2 || t->target != GL_TEXTURE_2D) return;
        glBindTexture(GL_TEXTURE_2D, t->name);
        glGenerateMipmap(GL_TEXTURE_2D);
    }

    // -- state objects
    HostHResult CreateBlendState(const HostBlendDesc& desc, HostBlendState** out) override
    {
        auto* s = new GLBlend;
        s->desc = desc;
        *out = s;
        return kHostOk;
    }
    HostHResult CreateDepthStencilState(const HostDepthStencilDesc& desc, HostDepthStencilState** out) override
    {
        auto* s = new GLDepthStencil;
        s->desc = desc;
        *out = s;
        return kHostOk;
    }
    HostHResult CreateRasterizerState(const HostRasterizerDesc& desc, HostRasterizerState** out) override
    {
        auto* s = new GLRasterizer;
        s->desc = desc;
        *out = s;
        return kHostOk;
    }
    HostHResult CreateSamplerState(const HostSamplerDesc& desc, HostSamplerState** out) override
    {
        auto* s = new GLSampler;
        s->desc = desc;
        glGenSamplers(1, &s->name);
        // The filter number is a set of bits: 0x01 linear between mip levels, 0x04 linear when
        // magnifying, 0x10 linear when minifying. So 0x14 gives GL_LINEAR and
        // GL_LINEAR_MIPMAP_NEAREST, and 0x15 blends between levels too. The value 0x55 asks for
        // anisotropic filtering, which sits on top of linear filtering in all three.
        const bool aniso = desc.filter == 0x55;
        const bool mag = aniso || (desc.filter & 0x04);
        const bool min = aniso || (desc.filter & 0x10);
        const bool mip = aniso || (desc.filter & 0x01);
        glSamplerParameteri(s->name, GL_TEXTURE_MAG_FILTER, mag ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(s->name, GL_TEXTURE_MIN_FILTER,
                            min ? (mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                : (mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST));
        // Address mode 1 repeats; every other number is clamped to the edge.
        auto wrap = [](uint8_t a) { return a == 1 ? GL_REPEAT : GL_CLAMP_TO_EDGE; };
        glSamplerParameteri(s->name, GL_TEXTURE_WRAP_S, wrap(desc.addressU));
        glSamplerParameteri(s->name, GL_TEXTURE_WRAP_T, wrap(desc.addressV));
        glSamplerParameteri(s->name, GL_TEXTURE_WRAP_R, wrap(desc.addressW));
        glSamplerParameterf(s->name, GL_TEXTURE_LOD_BIAS, desc.mipBias);
        glSamplerParameterf(s->name, GL_TEXTURE_MIN_LOD, desc.minLod);
        glSamplerParameterf(s->name, GL_TEXTURE_MAX_LOD, desc.maxLod);
        // The parameter is an error for a driver without the extension and would make Check refuse
        // the whole sampler. There the sampler is made with plain linear filtering instead.
        if (aniso && HasAnisotropy())
            glSamplerParameterf(s->name, GL_TEXTURE_MAX_ANISOTROPY, float(std::clamp(desc.maxAnisotropy, 1u, 16u)));
        const HostHResult r = Check();
        if (r != kHostOk)
        {
            glDeleteSamplers(1, &s->name);
            delete s;
            *out = nullptr;
            return r;
        }
        *out = s;
        return kHostOk;
    }
    int m_anisotropy = -1;
    bool HasAnisotropy()
    {
        if (m_anisotropy < 0)
            m_anisotropy = HasExtension("GL_ARB_texture_filter_anisotropic") ||
                           HasExtension("GL_EXT_texture_filter_anisotropic");
        return m_anisotropy == 1;
    }

    void ApplyBlend()
    {
        const HostBlendDesc& b = m_blend;
        if (b.enable)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        glBlendFuncSeparate(Blend(b.srcColour), Blend(b.dstColour), Blend(b.srcAlpha), Blend(b.dstAlpha));
        glBlendEquation(GL_FUNC_ADD);
        glColorMask((b.writeMask & 1) != 0, (b.writeMask & 2) != 0, (b.writeMask & 4) != 0, (b.writeMask & 8) != 0);
    }
    // A state object equal to what is applied changes nothing in the driver:
    // the back end makes a new object per change, often with the same fields.
    float m_blendFactor[4] = {0, 0, 0, 0};
    void SetBlendState(HostBlendState* state, const float factor[4], uint32_t) override
    {
        // A null state stands for the default description, as in the depth and raster setters. The
        // state object is read here and not kept, so it may be released while its settings are in
        // force.
        const HostBlendDesc desc = state ? state->desc : HostBlendDesc{};
        if (!(desc == m_blend))
        {
            m_blend = desc;
            ApplyBlend();
        }
        static const float kZero[4] = {0, 0, 0, 0};
        const float* f = factor ? factor : kZero;
        if (!std::equal(f, f + 4, m_blendFactor))
        {
            std::copy(f, f + 4, m_blendFactor);
            glBlendColor(f[0], f[1], f[2], f[3]);
        }
    }

    // Kept so that ApplyDepth can be run again with the same reference after a clear has changed
    // the depth and stencil masks.
    uint32_t m_stencilRef = 0;
    void ApplyDepth(uint32_t ref)
    {
        const HostDepthStencilDesc& d = m_depth;
        if (d.depthEnable)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        glDepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
        glDepthFunc(Comparison(d.depthFunc));
        if (d.stencilEnable)
            glEnable(GL_STENCIL_TEST);
        else
            glDisable(GL_STENCIL_TEST);
        glStencilFunc(Comparison(d.stencilFunc), GLint(ref & 0xFF), d.readMask);
        glStencilOp(StencilOp(d.failOp), StencilOp(d.depthFailOp), StencilOp(d.passOp));
        glStencilMask(d.writeMask);
        m_stencilRef = ref;
    }
    void SetDepthStencilState(HostDepthStencilState* state, uint32_t stencilRef) override
    {
        const HostDepthStencilDesc desc = state ? state->desc : HostDepthStencilDesc{};
        if (desc == m_depth && stencilRef == m_stencilRef) return;
        m_depth = desc;
        ApplyDepth(stencilRef);
        // Turning on a depth or stencil test is the moment a depth image that was left off has to
        // be attached. ChooseDrawFramebuffer picks the framebuffer that includes it, and a clear
        // put off until now is carried out when BindPending binds that framebuffer.
        if (!m_depthAttached && m_depthTarget && DepthNeeded())
        {
            m_depthAttached = true;
            ChooseDrawFramebuffer();
        }
    }

    void ApplyRaster()
    {
        const HostRasterizerDesc& r = m_raster;
        glPolygonMode(GL_FRONT_AND_BACK, r.fill == HostFill::Wireframe ? GL_LINE : GL_FILL);
        if (r.cull == HostCull::None)
            glDisable(GL_CULL_FACE);
        else
        {
            glEnable(GL_CULL_FACE);
            glCullFace(r.cull == HostCull::Front ? GL_FRONT : GL_BACK);
        }
        ApplyFrontFace();
        if (r.depthClipEnable)
            glDisable(GL_DEPTH_CLAMP);
        else
            glEnable(GL_DEPTH_CLAMP);
        // Scissor stays on; with the state's scissor off the rectangle is the
        // whole target.
        ApplyScissor();
    }
    void ApplyFrontFace()
    {
        // Winding is judged in window coordinates; an image target is drawn
        // upside down relative to the window, which turns every winding over.
        bool ccw = m_raster.frontCounterClockwise;
        if (!m_windowBound) ccw = !ccw;
        glFrontFace(ccw ? GL_CW : GL_CCW);
    }
    void SetRasterizerState(HostRasterizerState* state) override
    {
        const HostRasterizerDesc desc = state ? state->desc : HostRasterizerDesc{};
        if (desc == m_raster) return;
        m_raster = desc;
        ApplyRaster();
    }

    void SetSamplers(uint32_t first, uint32_t count, HostSamplerState* const* states) override
    {
        // Stages past the last are passed over without an error. A null list or a null entry
        // unbinds the sampler, and the stage then goes by the texture's own parameters.
        for (uint32_t i = 0; i < count && first + i < kHostMaxStages; ++i)
        {
            auto* s = static_cast<GLSampler*>(states ? states[i] : nullptr);
            glBindSampler(first + i, s ? s->name : 0);
        }
    }
    void SetShaderResource(uint32_t stage, HostTexture* texture) override
    {
        if (stage >= kHostMaxStages) return;
        auto* t = static_cast<GLTexture*>(texture);
        // A depth image may still owe a clear that was put off. It has to be done before the
        // shader reads the image, or the old contents would be sampled.
        if (t && t->clearFlags) ClearLeftOverDepth(t);
        glActiveTexture(GL_TEXTURE0 + stage);
        // The window and multisample images cannot be bound as ordinary 2D textures, so the stage
        // is emptied for them.
        glBindTexture(GL_TEXTURE_2D, t && !t->window && t->target == GL_TEXTURE_2D ? t->name : 0);
        glActiveTexture(GL_TEXTURE0 + kWorkUnit);
    }

    // -- buffers, layouts, programs
    HostHResult CreateBuffer(HostBufferKind kind, uint32_t size, const void* data, HostBuffer** out) override
    {
        *out = nullptr;
        if (size == 0) return kHostInvalidArg;
        auto* b = new GLBuffer;
        b->kind = kind;
        b->size = size;
        glGenBuffers(1, &b->name);
        // Constant buffers are uniform buffers; any other kind is bound as a vertex buffer.
        // UpdateBuffer makes the same choice from the kind stored in the object.
        const GLenum target = kind == HostBufferKind::Constant ? GL_UNIFORM_BUFFER : GL_ARRAY_BUFFER;
        glBindBuffer(target, b->name);
        glBufferData(target, size, data, GL_DYNAMIC_DRAW);
        const HostHResult r = Check();
        if (r != kHostOk)
        {
            glDeleteBuffers(1, &b->name);
            delete b;
            return r;
        }
        *out = b;
        return kHostOk;
    }
    HostHResult UpdateBuffer(HostBuffer* buffer, uint32_t offset, const void* data, uint32_t size,
                             HostUpdate mode) override
    {
        auto* b = static_cast<GLBuffer*>(buffer);
        // Written as a subtraction so that nothing can wrap round: the offset is known to be no
        // more than the size by then. In a buffer of 256 bytes, 60 bytes at offset 200 are refused
        // because just 56 are left.
        if (!b || !data || offset > b->size || size > b->size - offset) return kHostInvalidArg;
        const GLenum target = b->kind == HostBufferKind::Constant ? GL_UNIFORM_BUFFER : GL_ARRAY_BUFFER;
        glBindBuffer(target, b->name);
        // A discard hands the driver a fresh store, so drawing from the old
        // contents never waits for this write.
        if (mode == HostUpdate::Discard) glBufferData(target, b->size, nullptr, GL_DYNAMIC_DRAW);
        glBufferSubData(target, offset, size, data);
        return Check();
    }
    void SetVertexConstantBuffer(uint32_t slot, HostBuffer* buffer) override
    {
        auto* b = static_cast<GLBuffer*>(buffer);
        glBindBufferBase(GL_UNIFORM_BUFFER, slot, b ? b->name : 0);
    }
    void SetPixelConstantBuffer(uint32_t slot, HostBuffer* buffer) override
    {
        auto* b = static_cast<GLBuffer*>(buffer);
        // OpenGL has one row of uniform buffer bindings for all shader stages. The pixel slots are
        // moved up by a fixed base so that vertex slot 0 and pixel slot 0 do not meet;
        // CreateProgram assigns the blocks by the same rule.
        glBindBufferBase(GL_UNIFORM_BUFFER, kHostPixelSlotBase + slot, b ? b->name : 0);
    }
    HostHResult CreateInputLayout(const HostInputElement* elements, uint32_t count, HostInputLayout** out) override
    {
        *out = nullptr;
        // Sixteen is also the number of attributes BindAttributes switches off before it sets new
        // ones, so a longer layout would leave some behind.
        if (!elements || count == 0 || count > 16) return kHostInvalidArg;
        auto* l = new GLLayout;
        std::copy(elements, elements + count, l->elements);
        l->count = count;
        *out = l;
        return kHostOk;
    }
    void SetInputLayout(HostInputLayout* layout) override
    {
        if (m_layout == layout) return;
        m_layout = static_cast<GLLayout*>(layout);
        m_attribsDirty = true;
    }
    void SetVertexBuffer(HostBuffer* buffer, uint32_t stride, uint32_t offset) override
    {
        // Games often set the same buffer again; an equal call leaves the attribute pointers as
        // they are. The offset and stride are part of the comparison because both are baked into
        // those pointers.
        if (m_vertexBuffer == buffer && m_stride == stride && m_vertexOffset == offset) return;
        m_vertexBuffer = static_cast<GLBuffer*>(buffer);
        m_stride = stride;
        m_vertexOffset = offset;
        m_attribsDirty = true;
    }

    // Returns 0 when the shader does not compile, with the driver's message added to the end of
    // log. The shader itself is deleted here in that case, so the caller has nothing to clean up.
    static GLuint Compile(GLenum kind, const char* text, std::string* log)
    {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok)
        {
            if (log)
            {
                char buffer[2048] = {};
                glGetShaderInfoLog(s, sizeof buffer - 1, nullptr, buffer);
                *log += buffer;
            }
            glDeleteShader(s);
            return 0;
        }
        return s;
    }
    HostHResult CreateProgram(const HostProgramDesc& desc, HostProgram** out, std::string* log) override
    {
        *out = nullptr;
        if (!desc.vertexText || !desc.fragmentText) return kHostInvalidArg;
        const GLuint vs = Compile(GL_VERTEX_SHADER, desc.vertexText, log);
        // The fragment shader is not tried when the vertex shader has failed. The result tells the
        // two apart: kHostFragmentRefused means the vertex shader was accepted and the fragment
        // shader was not.
        const GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, desc.fragmentText, log) : 0;
        if (!vs || !fs)
        {
            if (vs) glDeleteShader(vs);
            while (glGetError() != GL_NO_ERROR) {}
            return vs ? kHostFragmentRefused : kHostFail;
        }
        const GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        // Attribute places take effect at the link, so they have to be given before it. Position i
        // in the list becomes attribute i, the number a layout element refers to.
        for (uint32_t i = 0; i < desc.attributeCount; ++i)
            if (desc.attributes[i]) glBindAttribLocation(p, i, desc.attributes[i]);
        glLinkProgram(p);
        // The linked program holds on to the shaders, so deleting them here just lets them go
        // together with the program.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok)
        {
            if (log)
            {
                char buffer[2048] = {};
                glGetProgramInfoLog(p, sizeof buffer - 1, nullptr, buffer);
                *log += buffer;
            }
            glDeleteProgram(p);
            while (glGetError() != GL_NO_ERROR) {}
            return kHostFail;
        }
        auto bindBlocks = [p](const char* const* names, uint32_t count, uint32_t base) {
            for (uint32_t i = 0; i < count; ++i)
            {
                if (!names[i]) continue;
                const GLuint index = glGetUniformBlockIndex(p, names[i]);
                // A block the linker has dropped as unused has no index, and that is no error.
                // Otherwise entry 1 of the vertex list goes to binding 1 and entry 1 of the pixel
                // list to kHostPixelSlotBase + 1, where the two constant buffer setters put their
                // buffers.
                if (index != GL_INVALID_INDEX) glUniformBlockBinding(p, index, base + i);
            }
        };
        bindBlocks(desc.vertexBlocks, desc.vertexBlockCount, 0);
        bindBlocks(desc.pixelBlocks, desc.pixelBlockCount, kHostPixelSlotBase);
        // glUniform1i writes to the program in use, so the new one is made current for a moment to
        // tie sampler i to texture unit i. Afterwards the program that was set before is put back,
        // and creating a program does not disturb drawing.
        glUseProgram(p);
        for (uint32_t i = 0; i < desc.samplerCount; ++i)
        {
            if (!desc.samplers[i]) continue;
            const GLint at = glGetUniformLocation(p, desc.samplers[i]);
            if (at >= 0) glUniform1i(at, GLint(i));
        }
        glUseProgram(m_program ? m_program->name : 0);
        auto* prog = new GLProgram;
        prog->name = p;
        *out = prog;
        return Check();
    }
    GLProgram* m_program = nullptr;
    void SetProgram(HostProgram* program) override
    {
        m_program = static_cast<GLProgram*>(program);
        glUseProgram(m_program ? m_program->name : 0);
    }
    int32_t GetUniformLocation(HostProgram* program, const char* name) override
    {
        auto* p = static_cast<GLProgram*>(program);
        // -1 is OpenGL's own answer for a name that is not there, and the uniform setters ignore a
        // negative place, so callers may pass the result on unchecked.
        return p && name ? glGetUniformLocation(p->name, name) : -1;
    }
    void SetUniformFloats(int32_t at, uint32_t components, uint32_t count, const float* v) override
    {
        if (at < 0 || !v) return;
        switch (components)
        {
        case 1: glUniform1fv(at, GLsizei(count), v); break;
        case 2: glUniform2fv(at, GLsizei(count), v); break;
        case 3: glUniform3fv(at, GLsizei(count), v); break;
        case 4: glUniform4fv(at, GLsizei(count), v); break;
        default: break;
        }
    }
    void SetUniformInts(int32_t at, uint32_t components, uint32_t count, const int32_t* v) override
    {
        if (at < 0 || !v) return;
        switch (components)
        {
        case 1: glUniform1iv(at, GLsizei(count), v); break;
        case 2: glUniform2iv(at, GLsizei(count), v); break;
        case 3: glUniform3iv(at, GLsizei(count), v); break;
        case 4: glUniform4iv(at, GLsizei(count), v); break;
        default: break;
        }
    }
    void SetUniformMatrices(int32_t at, uint32_t count, const float* v) override
    {
        // Row-major memory read as columns: shaders write mat * vec.
        if (at >= 0 && v) glUniformMatrix4fv(at, GLsizei(count), GL_FALSE, v);
    }

    // -- targets
    GLuint FramebufferFor(uint32_t count, HostTexture* const* colour, HostTexture* depth)
    {
        FramebufferEntry key;
        for (uint32_t i = 0; i < count; ++i) key.key[i] = colour[i];
        key.key[kHostMaxColourTargets] = depth;
        // A search from front to back; the list holds the few combinations in use. When nothing
        // matches, a framebuffer is made and left bound for drawing, so every caller either binds
        // the one it wants next or sets m_fboPending.
        for (const FramebufferEntry& e : m_framebuffers)
            if (std::equal(std::begin(e.key), std::end(e.key), std::begin(key.key))) return e.fbo;
        glGenFramebuffers(1, &key.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, key.fbo);
        GLenum buffers[kHostMaxColourTargets];
        for (uint32_t i = 0; i < kHostMaxColourTargets; ++i)
        {
            auto* t = static_cast<GLTexture*>(key.key[i]);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, t ? t->target : GL_TEXTURE_2D,
                                   t ? t->name : 0, 0);
            buffers[i] = t ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        }
        // Which outputs of the shader go to which attachment is part of the framebuffer, so it is
        // set once here. Empty slots are GL_NONE; with no colour target at all, everything is off
        // and the depth image stands alone.
        glDrawBuffers(kHostMaxColourTargets, buffers);
        auto* d = static_cast<GLTexture*>(depth);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, d ? d->target : GL_TEXTURE_2D,
                               d ? d->name : 0, 0);
        m_framebuffers.push_back(key);
        return key.fbo;
    }

    void ApplyOrigin()
    {
        // Images keep row 0 at the top: the clip origin is the upper left.
        // The window is shown bottom-up, so there the origin is the lower left.
        if (m_clipControl) glClipControl(m_windowBound ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    }

    void SetRenderTargets(uint32_t count, HostTexture* const* colour, HostTexture* depth) override
    {
        count = std::min(count, kHostMaxColourTargets);
        // The list may be m_targets itself (a clear puts the targets back).
        HostTexture* list[kHostMaxColourTargets] = {};
        for (uint32_t i = 0; i < count; ++i) list[i] = colour ? colour[i] : nullptr;
        // Compared before the members are overwritten. Targets that are merely set again keep
        // their depth image attached if it was; new targets, or none for depth, decide afresh.
        const bool same = count == m_targetCount && depth == m_depthTarget && std::equal(list, list + count, m_targets);
        std::copy(std::begin(list), std::end(list), m_targets);
        m_targetCount = count;
        m_depthTarget = depth;
        const bool window = count > 0 && m_targets[0] && static_cast<GLTexture*>(m_targets[0])->window;
        // The depth image is attached once a state tests or writes it (or
        // nothing else is drawn to): a software rasteriser takes its fast
        // paths only for a colour target alone. Once on, it stays on for
        // these targets.
        if (!same || !depth) m_depthAttached = depth && (count == 0 || DepthNeeded());
        ChooseDrawFramebuffer();
        if (window != m_windowBound)
        {
            // Origin and winding follow at the bind; the rectangles' rows now.
            m_windowBound = window;
            m_originPending = true;
            ApplyScissor();
        }
        // Run each time and not just on a change between window and image, because the rows of the
        // viewport are counted from the other end in the window.
        ApplyViewport();
    }

    // The framebuffer the next draw is meant for, which need not be the one bound now;
    // m_fboPending says that they may differ. 0 is the window.
    GLuint m_drawFbo = 0;
    bool m_fboPending = false;
    bool m_originPending = false;
    bool m_depthAttached = false;
    bool DepthNeeded() const { return m_depth.depthEnable || m_depth.stencilEnable; }
    // The framebuffer itself is bound when something is drawn or cleared:
    // a software driver finishes the previous target's work at the bind,
    // and a target set only to be set back costs nothing that way.
    void ChooseDrawFramebuffer()
    {
        const bool window = m_targetCount > 0 && m_targets[0] && static_cast<GLTexture*>(m_targets[0])->window;
        m_drawFbo = window ? 0 : FramebufferFor(m_targetCount, m_targets, m_depthAttached ? m_depthTarget : nullptr);
        // Set even when the framebuffer is the same as before: FramebufferFor may have bound a new
        // one while building it.
        m_fboPending = true;
    }
    void ClearDepthNow(GLTexture* d, uint32_t flags, float depth, uint8_t stencil)
    {
        // Clears obey the scissor and the depth and stencil masks, so all three are opened first.
        // ApplyDepth then restores the masks from the current description. The depth image must
        // already be attached to the framebuffer bound for drawing.
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        // Bit 1 asks for depth and bit 2 for stencil. When both are wanted they are cleared in one
        // call, as the two share one packed image.
        if ((flags & 3) == 3)
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
        else if (flags & 1)
            glClearBufferfv(GL_DEPTH, 0, &depth);
        else
        {
            const GLint v = stencil;
            glClearBufferiv(GL_STENCIL, 0, &v);
        }
        glEnable(GL_SCISSOR_TEST);
        ApplyDepth(m_stencilRef);
        // The parts just cleared are no longer owed. This holds for a direct clear as well: it
        // takes the place of an earlier one that was put off for the same part, while the other
        // part stays owed.
        d->clearFlags &= ~flags;
    }
    // A left-over clear of a depth image about to be sampled, through its own
    // framebuffer.
    void ClearLeftOverDepth(GLTexture* d)
    {
        HostTexture* key = d;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FramebufferFor(0, nullptr, key));
        m_fboPending = true;
        ClearDepthNow(d, d->clearFlags, d->clearDepth, d->clearStencil);
    }
    void BindPending()
    {
        if (m_fboPending)
        {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
            m_fboPending = false;
            // The order matters: the owed clear needs the framebuffer bound, and it has to come
            // before the draw that tests against the depth. The window has no depth image of ours,
            // so with m_drawFbo at 0 the clear stays owed.
            auto* d = static_cast<GLTexture*>(m_depthTarget);
            if (m_drawFbo && m_depthAttached && d && d->clearFlags)
                ClearDepthNow(d, d->clearFlags, d->clearDepth, d->clearStencil);
        }
        if (m_originPending)
        {
            ApplyOrigin();
            ApplyFrontFace();
            m_originPending = false;
        }
    }

    uint32_t TargetHeight() const { return m_backBuffer.desc.height; }
    void ApplyViewport()
    {
        const float* v = m_viewport;
        float y = v[1];
        // Callers count rows from the top and the window from the bottom. In a window 720 high, a
        // viewport at y = 10 with height 200 starts at 720 - 10 - 200 = 510. Images need no
        // turning.
        if (m_windowBound) y = float(TargetHeight()) - v[1] - v[3];
        glViewport(GLint(v[0]), GLint(y), GLsizei(v[2]), GLsizei(v[3]));
        glDepthRangef(v[4], v[5]);
    }
    void ApplyScissor()
    {
        int32_t l = m_scissor[0], t = m_scissor[1], r = m_scissor[2], b = m_scissor[3];
        if (!m_raster.scissorEnable)
        {
            // The rectangle is made 32768 on each side to stand for no scissor at all. In the
            // window it is turned like any other: at height 720 it starts at row -32048 and ends
            // exactly at 720.
            l = t = 0;
            r = b = 1 << 15;
        }
        int32_t y = t;
        if (m_windowBound) y = int32_t(TargetHeight()) - b;
        // A rectangle with its ends swapped becomes empty, where a negative size would be an error
        // and leave the previous scissor in force.
        glScissor(l, y, std::max(0, r - l), std::max(0, b - t));
    }
    void SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) override
    {
        const float v[6] = {x, y, w, h, minDepth, maxDepth};
        std::copy(v, v + 6, m_viewport);
        ApplyViewport();
    }
    void SetScissorRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override
    {
        m_scissor[0] = left;
        m_scissor[1] = top;
        m_scissor[2] = right;
        m_scissor[3] = bottom;
        ApplyScissor();
    }

    // Clears ignore scissor and masks, as a view clear does: both are lifted
    // for the call and put back.
    template <typename Fn> void WithTarget(HostTexture* target, bool depth, Fn&& clear)
    {
        auto* t = static_cast<GLTexture*>(target);
        glDisable(GL_SCISSOR_TEST);
        // Colour target 0 or the depth target of what is bound: cleared in place.
        const bool inPlace = depth ? target == m_depthTarget : m_targetCount >= 1 && target == m_targets[0];
        if (inPlace)
        {
            BindPending();
            clear(t->window);
            glEnable(GL_SCISSOR_TEST);
            return;
        }
        // The target is not the one being drawn to, so it is cleared through a framebuffer of its
        // own, which stays cached for the next time. SetRenderTargets then works out again what
        // belongs to the current targets, and the bind itself waits for the next draw.
        m_fboPending = true; // the targets are bound again afterwards
        if (t->window)
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        else if (depth)
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FramebufferFor(0, nullptr, target));
        else
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FramebufferFor(1, &target, nullptr));
        clear(t->window);
        SetRenderTargets(m_targetCount, m_targets, m_depthTarget);
        glEnable(GL_SCISSOR_TEST);
    }
    void ClearRenderTarget(HostTexture* target, const float rgba[4]) override
    {
        if (!target || !rgba) return;
        WithTarget(target, false, [&](bool window) {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            if (window)
            {
                glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            else
                glClearBufferfv(GL_COLOR, 0, rgba);
        });
        // Puts back the colour mask that the clear has opened, from the blend description in
        // force.
        ApplyBlend();
    }
    void ClearDepthStencil(HostTexture* target, uint32_t flags, float depth, uint8_t stencil) override
    {
        auto* d = static_cast<GLTexture*>(target);
        if (!d || !(flags & 3) || d->window) return;
        flags &= 3;
        // Nothing is sent to the driver here. A second clear before the image is attached adds its
        // flags and replaces the values of its own parts: depth 1.0 followed by stencil 0 leaves
        // both owed and done in one call.
        if (target == m_depthTarget && !m_depthAttached)
        {
            // Left off the framebuffer for now: cleared when attached.
            d->clearFlags |= flags;
            if (flags & 1) d->clearDepth = depth;
            if (flags & 2) d->clearStencil = stencil;
            return;
        }
        WithTarget(target, true, [&](bool) { ClearDepthNow(d, flags, depth, stencil); });
    }

    void BindAttributes()
    {
        if (!m_attribsDirty) return;
        m_attribsDirty = false;
        // glVertexAttribPointer records whichever buffer is bound at the call, so the vertex
        // buffer is bound first. Later binds of GL_ARRAY_BUFFER, as in UpdateBuffer, do not touch
        // what has been recorded.
        glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer ? m_vertexBuffer->name : 0);
        for (GLuint i = 0; i < 16; ++i) glDisableVertexAttribArray(i);
        if (!m_layout || !m_vertexBuffer) return;
        for (uint32_t i = 0; i < m_layout->count; ++i)
        {
            const HostInputElement& e = m_layout->elements[i];
            // With a buffer bound the pointer is read as an offset in bytes. With a vertex offset
            // of 64, an element offset of 12 and a stride of 20, vertex 2 is read at 64 + 12 + 40
            // = 116.
            const auto at = reinterpret_cast<const void*>(uintptr_t(m_vertexOffset + e.offset));
            // An element without a usable attribute number takes its position in the layout
            // instead.
            const GLuint attribute = e.attribute >= 0 && e.attribute < 16 ? GLuint(e.attribute) : i;
            glEnableVertexAttribArray(attribute);
            switch (e.format)
            {
            case HostElementFormat::Float1:
            case HostElementFormat::Float2:
            case HostElementFormat::Float3:
            case HostElementFormat::Float4:
                // The number of components is worked out from the enum, so Float1 to Float4 have
                // to keep the values 0 to 3.
                glVertexAttribPointer(attribute, GLint(e.format) + 1, GL_FLOAT, GL_FALSE, GLsizei(m_stride), at);
                break;
            case HostElementFormat::UByte4Norm:
                glVertexAttribPointer(attribute, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(m_stride), at);
                break;
            case HostElementFormat::UByte4:
                glVertexAttribIPointer(attribute, 4, GL_UNSIGNED_BYTE, GLsizei(m_stride), at);
                break;
            }
        }
    }
    void Draw(HostPrimitive primitive, uint32_t vertexCount, uint32_t startVertex) override
    {
        const auto p = uint32_t(primitive);
        // Numbers outside the table and empty draws are dropped before anything pending is bound,
        // so they cost nothing.
        if (p < 1 || p > 5 || vertexCount == 0) return;
        BindPending();
        BindAttributes();
        glDrawArrays(kPrimitive[p], GLint(startVertex), GLsizei(vertexCount));
    }
    void Flush() override { glFlush(); }

    // -- release
    void ForgetTarget(HostTexture* t)
    {
        for (size_t i = 0; i < m_framebuffers.size();)
        {
            FramebufferEntry& e = m_framebuffers[i];
            if (std::find(std::begin(e.key), std::end(e.key), t) != std::end(e.key))
            {
                if (e.fbo == m_drawFbo)
                {
                    // Bound no longer: nothing of it is drawn to.
                    m_drawFbo = 0;
                    m_fboPending = true;
                }
                glDeleteFramebuffers(1, &e.fbo);
                // The entry after the erased one slides into place i, so i moves on just when
                // nothing was erased.
                m_framebuffers.erase(m_framebuffers.begin() + ptrdiff_t(i));
            }
            else
                ++i;
        }
        for (HostTexture*& c : m_targets)
            if (c == t) c = nullptr;
        if (m_depthTarget == t) m_depthTarget = nullptr;
    }
    void Release(HostTexture* object) override
    {
        auto* t = static_cast<GLTexture*>(object);
        // The back buffer is a member of the device and not an object of its own, so a release of
        // it is ignored.
        if (!t || t == &m_backBuffer) return;
        ForgetTarget(t);
        glDeleteTextures(1, &t->name);
        delete t;
    }
    void Release(HostBlendState* o) override { delete o; }
    void Release(HostDepthStencilState* o) override { delete o; }
    void Release(HostRasterizerState* o) override { delete o; }
    void Release(HostSamplerState* o) override
    {
        auto* s = static_cast<GLSampler*>(o);
        if (!s) return;
        glDeleteSamplers(1, &s->name);
        delete s;
    }
    void Release(HostBuffer* o) override
    {
        auto* b = static_cast<GLBuffer*>(o);
        if (!b) return;
        if (b == m_vertexBuffer) m_vertexBuffer = nullptr;
        glDeleteBuffers(1, &b->name);
        delete b;
    }
    void Release(HostInputLayout* o) override
    {
        if (o == m_layout) m_layout = nullptr;
        delete o;
    }
    void Release(HostProgram* o) override
    {
        auto* p = static_cast<GLProgram*>(o);
        if (!p) return;
        // Taken out of use before it is deleted: CreateProgram puts m_program back after its own
        // work and would otherwise read a deleted object.
        if (p == m_program) SetProgram(nullptr);
        glDeleteProgram(p->name);
        delete p;
    }

    // -- swap chain
    HostTexture* GetBackBuffer() override { return &m_backBuffer; }
    HostHResult ResizeSwapChain(uint32_t width, uint32_t height) override
    {
        if (width == 0 || height == 0) return kHostInvalidArg;
        // An off-screen image gets new storage under its old name, and ForgetTarget takes it out
        // of the current targets, so they have to be set again before drawing. A window's storage
        // follows the window, and only the size is noted. That size is what the viewport and
        // scissor are turned over with.
        if (!m_backBuffer.window)
        {
            ForgetTarget(&m_backBuffer);
            glBindTexture(GL_TEXTURE_2D, m_backBuffer.name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         nullptr);
        }
        m_backBuffer.desc.width = width;
        m_backBuffer.desc.height = height;
        return Check();
    }
    HostHResult SetFullscreenState(bool) override { return kHostOk; }
    HostHResult Present(uint32_t syncInterval) override
    {
        if (const HostHResult lost = GetDeviceRemovedReason(); lost != kHostOk) return lost;
        if (!m_window) return kHostOk;
        // Every interval above 0 is treated as 1. The driver is told just when the value changes.
        const int32_t interval = syncInterval ? 1 : 0;
        if (interval != m_swapInterval)
        {
            SDL_GL_SetSwapInterval(interval);
            m_swapInterval = interval;
        }
        SDL_GL_SwapWindow(m_window);
        // Comes after the swap, so that the fence stands behind it in the command stream, and
        // after m_swapInterval has been brought up to date, which decides whether a fence is set
        // at all.
        MarkSwap();
        // A depth image attached during the frame comes off again until a
        // state of the next frame needs it.
        if (m_depthAttached && m_targetCount > 0 && !DepthNeeded())
        {
            m_depthAttached = false;
            ChooseDrawFramebuffer();
        }
        return kHostOk;
    }
    // The vertical blank of the window, where the driver makes swaps wait
    // for it (a window device on hardware whose swap interval can be set; a
    // software rasteriser has no display to wait for). A fence set after
    // each paced swap is signalled when that swap is done, at a blank; the
    // wait is for the previous frame's, and the present that follows with
    // an interval of 1 waits for the next.
    struct SwapOutput final : HostOutput
    {
        // A plain pointer: the output has to be gone before the device is. GetContainingOutput
        // makes a new one per call and keeps no record of it, so whoever receives it has to delete
        // it.
        GLDevice* device;
        explicit SwapOutput(GLDevice* d) : device(d) {}
        HostHResult WaitForVBlank() override { return device->WaitForSwap(); }
    };
    bool m_paced = false;
    GLsync m_swapFence = nullptr;
    void FindPacing()
    {
        // Trying the interval is also the test for it, as SDL answers 0 when it was accepted. It
        // then stays at 1, and the value is noted so that the first Present does not set it again.
        m_paced = m_window && !m_software && SDL_GL_SetSwapInterval(1) == 0;
        if (m_paced) m_swapInterval = 1;
    }
    void MarkSwap()
    {
        // At most one fence is held. One that nobody waited for is dropped here, so a wait
        // concerns the latest swap.
        if (m_swapFence) glDeleteSync(m_swapFence);
        m_swapFence = m_paced && m_swapInterval == 1 ? glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
    }
    HostHResult WaitForSwap()
    {
        if (!m_swapFence) return kHostOk;
        // The flush bit makes sure the fence has been sent to the device; otherwise the wait might
        // run its full length for nothing. The limit is in nanoseconds, here 100 ms, and running
        // out of time still counts as success. The fence is used up, so a second wait before the
        // next swap returns at once.
        const GLenum r = glClientWaitSync(m_swapFence, GL_SYNC_FLUSH_COMMANDS_BIT, 100'000'000);
        glDeleteSync(m_swapFence);
        m_swapFence = nullptr;
        return r == GL_WAIT_FAILED ? kHostFail : kHostOk;
    }
    HostOutput* GetContainingOutput() override { return m_paced ? new SwapOutput(this) : nullptr; }
};
} // namespace

HostGraphicsDevice* Host_CreateWindowGraphicsDevice(HostWindow* window, HostDriver driver, std::string* error)
{
    auto* sdl = static_cast<SDL_Window*>(Host_GetNativeWindow(window));
    if (!sdl)
    {
        if (error) *error = "no window";
        return nullptr;
    }
    // SDL reads these attributes when the context is created, so they are all set before
    // SDL_GL_CreateContext. No depth or stencil is asked for in the window, since depth images are
    // textures attached to framebuffers here.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The software attempt takes whatever context the system offers.
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, driver == HostDriver::Hardware ? 1 : -1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    // A context that reports a reset of the device, where the driver offers one.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
    SDL_GLContext context = SDL_GL_CreateContext(sdl);
    if (!context)
    {
        // A driver may refuse the whole context because of the reset request, so a second attempt
        // is made without it. Such a device works the same but cannot report a loss.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
        context = SDL_GL_CreateContext(sdl);
    }
    if (!context)
    {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    auto* device = new GLDevice;
    // From here on the device owns the context, so deleting the device is all the clean-up a later
    // failure needs.
    device->m_window = sdl;
    device->m_context = context;
    device->m_backBuffer.window = true;
    device->m_backBuffer.desc.format = HostFormat::BGRA8;
    device->m_backBuffer.desc.bind = kHostBindRenderTarget;
    int w = 0, h = 0;
    // The size in pixels, which on a display with scaling differs from the window's size. It is at
    // least 1 each way.
    SDL_GL_GetDrawableSize(sdl, &w, &h);
    device->m_backBuffer.desc.width = uint32_t(std::max(w, 1));
    device->m_backBuffer.desc.height = uint32_t(std::max(h, 1));
    // A message from Setup is kept; the text about hardware is filled in just when the string is
    // still empty.
    if (!device->Setup(error) || (driver == HostDriver::Hardware && device->IsSoftware()))
    {
        // A software context is not what a hardware attempt asked for.
        if (error && error->empty()) *error = "no hardware context";
        delete device;
        return nullptr;
    }
    // Both need what Setup has found out: a working context, and for the pacing whether the
    // renderer is a software one.
    device->FindResetStatus([](const char* name) { return SDL_GL_GetProcAddress(name); });
    device->FindPacing();
    return device;
}

HostGraphicsDevice* Host_CreateOffscreenGraphicsDevice(uint32_t width, uint32_t height, std::string* error)
{
    auto fail = [error](const char* why) -> HostGraphicsDevice* {
        if (error) *error = why;
        return nullptr;
    };
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return fail("EGL has no platform displays");
    // A display without any window system. The context made on it has no surface of its own, and
    // everything is drawn into framebuffer objects.
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return fail("no surfaceless EGL display");
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL cannot bind OpenGL");
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // Without a matching configuration the context is asked for with none at all, which EGL allows
    // where it supports contexts without one.
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configs) || configs < 1) config = nullptr;
    // A context that reports a reset of the device, where EGL offers one.
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_LOSE_CONTEXT_ON_RESET,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT)
    {
        const EGLint plain[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, plain);
    }
    if (context == EGL_NO_CONTEXT) return fail("no OpenGL 3.3 context");
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    {
        // No device exists yet to own the context, so it is destroyed by hand here. In the
        // failures after this point the destructor does it.
        eglDestroyContext(display, context);
        return fail("surfaceless context cannot be made current");
    }
    auto* device = new GLDevice;
    device->m_eglDisplay = display;
    device->m_eglContext = context;
    if (!device->Setup(error))
    {
        delete device;
        return nullptr;
    }
    device->FindResetStatus([](const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); });
    device->m_backBuffer.desc.format = HostFormat::RGBA8;
    device->m_backBuffer.desc.bind = kHostBindRenderTarget | kHostBindShaderResource;
    // The image stands in for the window: it gets its name here, and ResizeSwapChain gives it
    // storage by the same path as a later resize. It has a single level, so the maximum level is
    // set to 0, as for other textures.
    glGenTextures(1, &device->m_backBuffer.name);
    glBindTexture(GL_TEXTURE_2D, device->m_backBuffer.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (device->ResizeSwapChain(std::max(width, 1u), std::max(height, 1u)) != kHostOk)
    {
        delete device;
        return fail("no off-screen image");
    }
    return device;
}

void Host_DestroyGraphicsDevice(HostGraphicsDevice* device)
{
    delete device;
}
