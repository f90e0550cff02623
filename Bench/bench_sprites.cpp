// The bunnymark: N 26x37 textured sprites bouncing in a 1280x720 window, drawn
// through the engine's textured quads, beside the same program written for
// SDL_Renderer (sdlbm.c) and for LOVE 11 (love/) from the peers folder, in
// one run. Each side reports its mean frame time (update, draw and present,
// after 10 warm-up frames) at 1,000, 10,000 and 50,000 sprites. A last case
// times the CPU cost of one quad on the recording (null) device. Run under a
// display, e.g.
//   LP_NUM_THREADS=2 xvfb-run -a -s "-screen 0 1920x1080x24" ./bench_sprites
// and compare the times of the three names per N (the ratio Orvane / peer).
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Files/Run/Run_Main.h"
#include "Host/Graphics.h"
#include "Host/Window.h"
#include "Win32/Win32.h"

#include "PeerProcess.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFrames = 120, kWarmUp = 10;

#ifndef ORVANE_PEERS_DIR
// Used when the build does not define the folder. It is relative, so it depends on the directory
// the benchmark is started from.
#define ORVANE_PEERS_DIR "../shared/peers"
#endif

// The peer's mean frame time in ms for N, from its "N=<n> mean=<ms> ms" line.
double MeanFor(const std::string& output, int n)
{
    // The trailing space keeps "N=1000 " from matching the line for 10000.
    const std::string key = "N=" + std::to_string(n) + " ";
    const size_t at = output.find(key);
    if (at == std::string::npos) return 0.0;
    // The search starts at the matched N, so figures of earlier lines are passed over; the 5 skips
    // "mean=". A missing figure gives 0, which the callers treat as a failure.
    const size_t mean = output.find("mean=", at);
    return mean == std::string::npos ? 0.0 : std::atof(output.c_str() + mean + 5);
}

// sdlbm.c built once per run, into the temporary folder; main removes it.
std::string g_SdlPeerPath;
// Set on the first attempt, whether it succeeds or not, so a failed build is not repeated for each
// N. The path then stays empty, and that is how BM_PeerSdl knows.
bool g_SdlPeerTried = false;

std::string SdlPeer()
{
    std::string& path = g_SdlPeerPath;
    if (g_SdlPeerTried) return path;
    g_SdlPeerTried = true;
    std::string flags;
    if (!RunProgram({"sdl2-config", "--cflags", "--libs"}, &flags)) return path;
    // The output path is element 4, which is read again below; the flags are appended after it and
    // leave that index alone. The process id keeps runs going on at the same time from sharing a
    // file.
    std::vector<std::string> args = {"cc", "-O2", std::string(ORVANE_PEERS_DIR) + "/sdlbm.c", "-o",
                                     "/tmp/orvane_sdlbm_" + std::to_string(getpid())};
    // The tool prints its flags as one string, while each flag has to be an argument of its own,
    // so they are split at white space.
    std::istringstream words(flags);
    for (std::string w; words >> w;) args.push_back(w);
    std::string ignored;
    // Stored only once the compiler has succeeded, so a non-empty path means there is a program to
    // run and, at the end, to remove.
    if (RunProgram(args, &ignored)) path = args[4];
    return path;
}

void BM_PeerSdl(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string program = SdlPeer();
    if (program.empty()) return state.SkipWithError("sdlbm could not be built");
    for (auto _ : state)
    {
        // One iteration is one whole run of the peer, which averages over its own frames. Whether
        // it worked is judged from the figure in its output.
        std::string output;
        RunProgram({program, std::to_string(n)}, &output);
        const double ms = MeanFor(output, n);
        if (ms <= 0) return state.SkipWithError("sdlbm gave no figure (no display?)");
        // Manual time replaces the length of the process run with the peer's own mean frame time,
        // converted to seconds: 16 ms is passed as 0.016.
        state.SetIterationTime(ms / 1000.0);
        state.counters["mean_ms"] = ms;
    }
}

void BM_PeerLove(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::string version;
    // A cheap probe before the real run, so that a machine without the program gets a clear
    // message.
    if (!RunProgram({"love", "--version"}, &version))
        return state.SkipWithError("love is not installed on this machine");
    for (auto _ : state)
    {
        // This peer takes its sprite count from the environment and not from an argument. The
        // final 1 overwrites the value left by the previous N.
        setenv("BM_COUNTS", std::to_string(n).c_str(), 1);
        std::string output;
        RunProgram({"love", std::string(ORVANE_PEERS_DIR) + "/love"}, &output);
        const double ms = MeanFor(output, n);
        if (ms <= 0) return state.SkipWithError("love gave no figure");
        state.SetIterationTime(ms / 1000.0);
        state.counters["mean_ms"] = ms;
    }
}

struct Bunny
{
    // Position in pixels and velocity in pixels per frame: Move adds the velocity once per call,
    // whatever time has passed.
    float x, y, vx, vy;
};

std::vector<Bunny> MakeBunnies(int n)
{
    // A fixed seed gives the same bunnies on each call for a given n, so runs can be compared.
    std::srand(1);
    std::vector<Bunny> b(static_cast<size_t>(n));
    for (Bunny& u : b)
    {
        u.x = float(std::rand() % kWidth);
        u.y = float(std::rand() % kHeight);
        // Ranges from -5 to 4.99 in steps of 0.01: a remainder of 250 gives -2.5.
        u.vx = float(std::rand() % 1000) / 100.f - 5;
        u.vy = float(std::rand() % 1000) / 100.f - 5;
    }
    return b;
}

void Move(std::vector<Bunny>& bunnies)
{
    for (Bunny& b : bunnies)
    {
        // The position moves by the old velocity before gravity is added. With y = 718 and vy = 4,
        // y becomes 722 and vy 4.75; the floor test then sets y to 720 and vy to about -4.04.
        b.x += b.vx;
        b.y += b.vy;
        b.vy += 0.75f;
        if (b.x > kWidth)
        {
            b.vx = -b.vx;
            // Putting the bunny back on the edge matters as much as the reversal: left outside, it
            // could be reversed again on the next frame and stick there. Exactly on the edge
            // counts as inside.
            b.x = kWidth;
        }
        else if (b.x < 0)
        {
            b.vx = -b.vx;
            b.x = 0;
        }
        if (b.y > kHeight)
        {
            b.vy = -b.vy * 0.85f;
            b.y = kHeight;
        }
        else if (b.y < 0)
        {
            // The top stops the bunny instead of bouncing it; gravity pulls it down again from the
            // next frame.
            b.vy = 0;
            b.y = 0;
        }
    }
}

// The bunny image of the peers, as a texture slot.
int32_t BunnyTexture()
{
    // One 32-bit word per pixel, with opaque alpha in the top byte and gradients in the two
    // lowest. At x = 10, y = 20 these are 90 and 140, giving 0xFFC88C5A. The largest values are
    // 225 and 252, so the remainders never wrap.
    std::vector<uint32_t> pixels(26 * 37);
    for (uint32_t y = 0; y < 37; ++y)
        for (uint32_t x = 0; x < 26; ++x)
            pixels[y * 26 + x] = 0xFF000000u | (200u << 16) | ((y * 7 % 255) << 8) | (x * 9 % 255);
    return Texture_CreateFromData(26, 37, reinterpret_cast<const uint8_t*>(pixels.data()), 26 * 37 * 4, 6);
}

// The engine's window and device, made once for every N.
struct Engine
{
    HostWindow* window = nullptr;
    int32_t texture = -1;
    // Set as the last step of TheEngine, so it also vouches for the device and the texture. A
    // window can exist while this is still false.
    bool ready = false;
};
Engine g_engine;
bool g_engineTried = false;
Engine& TheEngine()
{
    Engine& e = g_engine;
    // Later calls return the first result, good or bad, so every N shares one window and a failed
    // start is not tried again.
    if (g_engineTried) return e;
    g_engineTried = true;
    // Has to come before the window is made, because SDL reads the variable when its video part
    // starts.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    Win32_CreateMainWindow(kWidth, kHeight);
    e.window = Win32_GetMainWindow();
    // The window is already stored in e when this returns early, so main can still destroy it.
    if (!e.window || !Runner_InitGraphics() || !g_pGraphicsDevice) return e;
    g_FrameTiming.verticalSync = false;
    g_FrameTiming.syncMethod = 0; // the present alone, as the peers do
    // A game without "interpolate colours between pixels" samples point, as
    // SDL_Renderer does by default.
    g_RenderStateManager.SetSamplerLinear(false);
    e.texture = BunnyTexture();
    e.ready = true;
    return e;
}

void BM_OrvaneBunnymark(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Engine& e = TheEngine();
    if (!e.ready) return state.SkipWithError("no display or device");
    std::vector<Bunny> bunnies = MakeBunnies(n);
    auto frame = [&] {
        // The movement is part of the timed frame, to match the update, draw and present that the
        // peers report.
        Move(bunnies);
        Graphics_StartFrame();
        Graphics_SetViewport(0, 0, kWidth, kHeight);
        Graphics_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        Graphics_Clear(0xFF191919u, 1.0f, 0, 1); // colour only, as the peers clear
        for (const Bunny& b : bunnies) Texture_DrawExt(e.texture, 0, 0, b.x, b.y, 1, 1, 0, 0xFFFFFF, 1);
        Graphics_FinishFrame(true);
        Win32_ProcessMessages();
    };
    // These frames run before the state loop and so are not timed, but they do move the bunnies:
    // timing starts from their eleventh step.
    for (int i = 0; i < kWarmUp; ++i) frame();
    double total = 0;
    for (auto _ : state)
    {
        // Only the call to frame is measured. The clock is steady, so a change of system time
        // cannot distort a sample.
        const auto start = std::chrono::steady_clock::now();
        frame();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        total += s;
    }
    // Seconds summed over all timed frames, turned into a mean in ms under the same counter name
    // as the peers use.
    state.counters["mean_ms"] = total / double(state.iterations()) * 1000.0;
    // Read once after the last frame, so this and the window sizes are single readings and not
    // averages.
    state.counters["batches"] = Vertex_GetBatchesThisFrame();
    state.counters["window_w"] = Graphics_GetSizes().windowW;
    state.counters["window_h"] = Graphics_GetSizes().windowH;
}

// A device that does nothing: the CPU cost measured is the engine's alone.
class NullDevice final : public HostGraphicsDevice
{
  public:
    bool IsSoftware() const override { return false; }
    HostAdapterDesc GetAdapterDesc() const override { return {}; }
    uint32_t MaxTextureSize() const override { return 16384; }
    // Zero quality levels for every format and sample count, so no multisampling is on offer.
    uint32_t CheckMultisampleQualityLevels(HostFormat, uint32_t) override { return 0; }
    HostHResult GetDeviceRemovedReason() override { return kHostOk; }
    HostHResult CreateTexture(const HostTextureDesc& desc, const void*, uint32_t, HostTexture** out) override
    {
        *out = new HostTexture;
        (*out)->desc = desc;
        return kHostOk;
    }
    HostHResult UpdateTexture(HostTexture*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*,
                              uint32_t) override
    {
        return kHostOk;
    }
    // Reports success but leaves the caller's buffer untouched, so nothing meaningful can be read
    // back from this device.
    HostHResult ReadTexture(HostTexture*, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t) override
    {
        return kHostOk;
    }
    void GenerateMips(HostTexture*) override {}
    HostHResult ResolveTexture(HostTexture*, HostTexture*) override { return kHostOk; }
    HostHResult CopyToSamples(HostTexture*, HostTexture*, uint32_t, uint32_t, uint32_t, uint32_t) override
    {
        return kHostOk;
    }
    HostHResult CreateBlendState(const HostBlendDesc&, HostBlendState** out) override { return Make(out); }
    HostHResult CreateDepthStencilState(const HostDepthStencilDesc&, HostDepthStencilState** out) override
    {
        return Make(out);
    }
    HostHResult CreateRasterizerState(const HostRasterizerDesc&, HostRasterizerState** out) override
    {
        return Make(out);
    }
    HostHResult CreateSamplerState(const HostSamplerDesc&, HostSamplerState** out) override { return Make(out); }
    void SetBlendState(HostBlendState*, const float[4], uint32_t) override {}
    void SetDepthStencilState(HostDepthStencilState*, uint32_t) override {}
    void SetRasterizerState(HostRasterizerState*) override {}
    void SetSamplers(uint32_t, uint32_t, HostSamplerState* const*) override {}
    void SetShaderResource(uint32_t, HostTexture*) override {}
    HostHResult CreateBuffer(HostBufferKind, uint32_t, const void*, HostBuffer** out) override { return Make(out); }
    HostHResult UpdateBuffer(HostBuffer*, uint32_t, const void*, uint32_t, HostUpdate) override { return kHostOk; }
    void SetVertexConstantBuffer(uint32_t, HostBuffer*) override {}
    void SetPixelConstantBuffer(uint32_t, HostBuffer*) override {}
    HostHResult CreateInputLayout(const HostInputElement*, uint32_t, HostInputLayout** out) override
    {
        return Make(out);
    }
    void SetInputLayout(HostInputLayout*) override {}
    void SetVertexBuffer(HostBuffer*, uint32_t, uint32_t) override {}
    HostHResult CreateProgram(const HostProgramDesc&, HostProgram** out, std::string*) override { return Make(out); }
    void SetProgram(HostProgram*) override {}
    // The value OpenGL uses for a uniform that was not found; the uniform setters below ignore it
    // in any case.
    int32_t GetUniformLocation(HostProgram*, const char*) override { return -1; }
    void SetUniformFloats(int32_t, uint32_t, uint32_t, const float*) override {}
    void SetUniformInts(int32_t, uint32_t, uint32_t, const int32_t*) override {}
    void SetUniformMatrices(int32_t, uint32_t, const float*) override {}
    void SetRenderTargets(uint32_t, HostTexture* const*, HostTexture*) override {}
    void SetViewport(float, float, float, float, float, float) override {}
    void SetScissorRect(int32_t, int32_t, int32_t, int32_t) override {}
    void ClearRenderTarget(HostTexture*, const float[4]) override {}
    void ClearDepthStencil(HostTexture*, uint32_t, float, uint8_t) override {}
    // The one piece of work the device records. BM_QuadCpu reports the total to show how many
    // draws the quads were gathered into.
    void Draw(HostPrimitive, uint32_t, uint32_t) override { ++draws; }
    void Flush() override {}
    // Each overload deletes an object that a Create call made with new, so an object may be
    // released only once.
    void Release(HostTexture* o) override { delete o; }
    void Release(HostBlendState* o) override { delete o; }
    void Release(HostDepthStencilState* o) override { delete o; }
    void Release(HostRasterizerState* o) override { delete o; }
    void Release(HostSamplerState* o) override { delete o; }
    void Release(HostBuffer* o) override { delete o; }
    void Release(HostInputLayout* o) override { delete o; }
    void Release(HostProgram* o) override { delete o; }
    // A member that lives as long as the device. It was not made with new, so it must not go
    // through Release.
    HostTexture* GetBackBuffer() override { return &m_back; }
    HostHResult ResizeSwapChain(uint32_t, uint32_t) override { return kHostOk; }
    HostHResult SetFullscreenState(bool) override { return kHostOk; }
    HostHResult Present(uint32_t) override { return kHostOk; }
    HostOutput* GetContainingOutput() override { return nullptr; }

    int64_t draws = 0;

  private:
    // T is deduced from the type of the out pointer, so one body serves every create call that has
    // nothing to remember.
    template <typename T> static HostHResult Make(T** out)
    {
        *out = new T;
        return kHostOk;
    }
    HostTexture m_back;
};

// CPU per quad on the null device: reservation, corners, colours and the
// batch's copy to the device buffer.
void BM_QuadCpu(benchmark::State& state)
{
    auto* device = new NullDevice;
    // The bunnymark's real device may still be in use and is needed for the shutdown in main, so
    // it is put back at the end.
    HostGraphicsDevice* saved = g_pGraphicsDevice;
    g_pGraphicsDevice = device;
    Vertex_CreateBuiltinShaders();
    std::vector<uint32_t> pixels(26 * 37, 0xFFFFFFFF);
    const int32_t slot =
        Texture_CreateFromData(26, 37, reinterpret_cast<const uint8_t*>(pixels.data()), 26 * 37 * 4, 6);
    constexpr int kQuads = 10000;
    // These bunnies are never moved: each iteration draws the same 10,000 quads, and only the
    // drawing is timed.
    std::vector<Bunny> bunnies = MakeBunnies(kQuads);
    for (auto _ : state)
    {
        for (const Bunny& b : bunnies) Texture_DrawExt(slot, 0, 0, b.x, b.y, 1, 1, 0, 0xFFFFFF, 1);
        // Inside the timed loop, so that handing the gathered vertices to the device is part of
        // the cost per quad.
        Vertex_FlushBatch();
        Vertex_EndFrame();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
    // An iteration of 300 us shows as 30 ns per quad.
    state.counters["ns_per_quad"] =
        benchmark::Counter(double(kQuads), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Summed over all iterations, and read here because the device is deleted below.
    state.counters["draws"] = double(device->draws);
    // The texture, device objects and state objects are released while the global still points at
    // the null device; only then is the saved device restored and this one deleted.
    Texture_Free(slot);
    Vertex_ReleaseDeviceObjects();
    StateManager_ReleaseObjects();
    g_pGraphicsDevice = saved;
    delete device;
}
} // namespace

// Peers and the engine alternate per N so that all sides see the same load
// on a shared machine.
int main(int argc, char** argv)
{
    for (int n : {1000, 10000, 50000})
    {
        // A single iteration is enough, as the peer averages inside its own run; the engine's case
        // below instead times kFrames separate frames.
        benchmark::RegisterBenchmark("BM_PeerSdl", BM_PeerSdl)
            ->Arg(n)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PeerLove", BM_PeerLove)
            ->Arg(n)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OrvaneBunnymark", BM_OrvaneBunnymark)
            ->Arg(n)
            ->Iterations(kFrames)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // With no fixed count, the library itself chooses how many iterations to run.
    benchmark::RegisterBenchmark("BM_QuadCpu", BM_QuadCpu)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The path is empty when the peer was never built, for instance when a filter left its cases
    // out.
    if (!g_SdlPeerPath.empty()) unlink(g_SdlPeerPath.c_str());
    // Tests the window and not the ready flag, since a failed device start can leave a window
    // behind. Graphics goes first, then the window, then the windowing layer under both.
    if (g_engine.window)
    {
        Graphics_Shutdown();
        Win32_DestroyMainWindow(g_engine.window);
        Host_ShutdownWindowing();
    }
    return 0;
}
