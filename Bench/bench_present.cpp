// Clear, blit and present of an empty 1280x720 frame: the engine's device
// against a plain SDL + OpenGL program doing the same work (an off-screen
// colour and depth target cleared, copied to the window with one textured
// quad, swapped without waiting for the display). Run under a display, e.g.
//   LP_NUM_THREADS=2 xvfb-run -a -s "-screen 0 1920x1080x24" ./bench_present
// and compare the medians of the two in the same run (the ratio Orvane / Peer).
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Run/Run_Main.h"
#include "Host/Graphics.h"
#include "Host/Window.h"
#include "Win32/Win32.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFrames = 300;
constexpr int kWarmUp = 30; // first frames compile the driver's shader variants

// The peer: what a small SDL + OpenGL game does for an empty frame.
void BM_PeerPresent(benchmark::State& state)
{
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return state.SkipWithError("no display");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow("peer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                                          SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) return state.SkipWithError("no OpenGL context");
    SDL_GL_SetSwapInterval(0);

    GLuint colour, depth, fbo, vao, vbo;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenTextures(1, &depth);
    glBindTexture(GL_TEXTURE_2D, depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, kWidth, kHeight, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                 nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    const char* vs = "#version 330 core\nin vec2 p; out vec2 uv;\n"
                     "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
    const char* fs = "#version 330 core\nuniform sampler2D t; in vec2 uv; out vec4 o;\n"
                     "void main() { o = texture(t, vec2(uv.x, 1.0 - uv.y)); }\n";
    GLuint program = glCreateProgram();
    for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}})
    {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        glAttachShader(program, s);
        glDeleteShader(s);
    }
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    const float quad[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);

    auto frame = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glUseProgram(program);
        glBindTexture(GL_TEXTURE_2D, colour);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        SDL_GL_SwapWindow(window);
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}
    };
    for (int i = 0; i < kWarmUp; ++i) frame();
    for (auto _ : state) frame();
    glFinish();
    glDeleteProgram(program);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colour);
    glDeleteTextures(1, &depth);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The engine: its device's frame, with the window made as start-up makes it.
void BM_OrvanePresent(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "x11", 1);
    Win32_CreateMainWindow(kWidth, kHeight);
    HostWindow* window = Win32_GetMainWindow();
    if (!window || !Runner_InitGraphics() || !g_pGraphicsDevice)
    {
        if (window) Win32_DestroyMainWindow(window);
        Host_ShutdownWindowing();
        return state.SkipWithError("no device");
    }
    g_FrameTiming.verticalSync = false;
    g_FrameTiming.syncMethod = 0; // the present alone, no pacing
    auto frame = [] {
        Graphics_StartFrame();
        Graphics_Clear(0xFF000000u, 1.0f, 0, 3);
        Graphics_FinishFrame(true);
        Win32_ProcessMessages();
    };
    for (int i = 0; i < kWarmUp; ++i) frame();
    for (auto _ : state) frame();
    g_pGraphicsDevice->Flush();
    Graphics_Shutdown();
    Win32_DestroyMainWindow(window);
    Host_ShutdownWindowing();
}
} // namespace

// Pairs alternate so that both sides see the same load on a shared machine;
// compare the medians of the two names.
int main(int argc, char** argv)
{
    for (int pair = 0; pair < 6; ++pair)
    {
        benchmark::RegisterBenchmark("BM_PeerPresent", BM_PeerPresent)
            ->Iterations(kFrames)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_OrvanePresent", BM_OrvanePresent)
            ->Iterations(kFrames)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
