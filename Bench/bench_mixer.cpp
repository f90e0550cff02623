// The software mixer's CPU time per voice-sample: N looping mono voices at
// 44100 Hz, each at its own pitch (so every one is resampled) and position
// (so every one is panned), mixed to stereo float at 48000 Hz in blocks of
// 1024 frames, ten seconds of sound per run. Beside it, in the same run, the
// peer program ../shared/peers/almix.c does the same work with OpenAL Soft;
// the summary prints Orvane / peer per N and the share of one core that 128
// voices take. The peer is compiled and started as its own program.
#include "PeerProcess.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "Files/Sound/AL.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Sound/ALMixer.h"
#include "Files/Sound/AudioBus.h"

extern char** environ;

namespace
{
constexpr int kRate = 48000;
constexpr int kSeconds = 10;
constexpr uint32_t kBlock = 1024;
constexpr int kRuns = 5;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A context on a device that runs no thread: the benchmark is the mixing thread.
struct Rig
{
    explicit Rig(int voices)
    {
        device.format = AL_FORMAT_STEREO_FLOAT32;
        device.frequency = kRate;
        ALC_InitPanning(&device);
        context = alcCreateContext(&device);
        alcMakeContextCurrent(context);
        manager = AudioBusManager_Create();
        AudioBusManager_Set(manager);
        pcm.resize(44100);
        for (int i = 0; i < 44100; ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 44100.0));
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), 44100 * 2, 44100);
        sources.resize(static_cast<size_t>(voices));
        alGenSources(voices, sources.data());
        for (int i = 0; i < voices; ++i)
        {
            const ALuint s = sources[i];
            alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
            alSourcei(s, AL_LOOPING, 1);
            alSourcef(s, AL_PITCH, 0.8f + 0.4f * static_cast<float>(i) / static_cast<float>(voices));
            alSourcef(s, AL_GAIN, 1.0f / static_cast<float>(voices));
            alSource3f(s, AL_POSITION, static_cast<float>(i % 7) - 3.0f, 0.0f, -1.0f);
            alSourcePlay(s);
        }
        out.resize(kBlock * 2);
    }
    ~Rig()
    {
        AudioBusManager_Destroy(manager);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    // CPU seconds to render the whole run.
    double Render()
    {
        const double t0 = CpuSeconds();
        for (int f = 0; f < kRate * kSeconds; f += static_cast<int>(kBlock))
        {
            ALMixer_Mix(&device, out.data(), kBlock, true);
            ALMixer_Advance(&device, kBlock);
        }
        return CpuSeconds() - t0;
    }

    ALCdevice_struct device;
    ALContext* context = nullptr;
    AudioBusManager* manager = nullptr;
    std::vector<int16_t> pcm;
    ALuint buffer = 0;
    std::vector<ALuint> sources;
    std::vector<float> out;
};

std::string PeerProgram()
{
    static std::string path;
    static bool tried = false;
    if (tried) return path;
    tried = true;
    const std::string source = std::string(ORVANE_PEERS_DIR) + "/almix.c";
    const std::string target = "/tmp/orvane_almix_" + std::to_string(getpid());
    std::string ignored;
    if (RunProgram({"cc", "-O2", source, "-o", target, "-lopenal", "-lm"}, &ignored)) path = target;
    return path;
}

std::map<int64_t, double> g_Orvane; // ns per voice-sample, best of the runs
std::map<int64_t, double> g_Peer;

// One run of the peer: ns per voice-sample, or 0 when it gave no figure.
double RunPeer(const std::string& program, int64_t voices)
{
    std::string output;
    RunProgram({program, std::to_string(voices)}, &output);
    // "... playing=P render 10s audio in X s CPU ...": the figure it prints per
    // voice-sample is rounded to 0.1 ns, so recompute it.
    const size_t playingAt = output.find("playing=");
    const size_t cpuAt = output.find(" audio in ");
    if (playingAt == std::string::npos || cpuAt == std::string::npos) return 0.0;
    const double playing = std::atof(output.c_str() + playingAt + 8);
    const double cpu = std::atof(output.c_str() + cpuAt + 10);
    return playing > 0 ? cpu / (static_cast<double>(kRate) * kSeconds * playing) * 1e9 : 0.0;
}

// Orvane's mixer and the peer take turns, run by run, so that a busy moment
// of the machine falls on both alike; the best run of each counts.
void BM_MixerBesidePeer(benchmark::State& state)
{
    const auto voices = static_cast<int>(state.range(0));
    const std::string program = PeerProgram();
    Rig rig(voices);
    double best = 1e30, bestPeer = 1e30;
    for (auto _ : state)
    {
        const double cpu = rig.Render();
        state.SetIterationTime(cpu);
        best = std::min(best, cpu / (static_cast<double>(kRate) * kSeconds * voices) * 1e9);
        if (!program.empty())
            if (const double ns = RunPeer(program, voices); ns > 0.0) bestPeer = std::min(bestPeer, ns);
    }
    g_Orvane[voices] = best;
    state.counters["orvane_ns_per_voice_sample"] = best;
    if (bestPeer < 1e30)
    {
        g_Peer[voices] = bestPeer;
        state.counters["peer_ns_per_voice_sample"] = bestPeer;
        state.counters["ratio"] = best / bestPeer;
    }
}

void Voices(benchmark::internal::Benchmark* b)
{
    for (int n : {16, 64, 128}) b->Arg(n);
    b->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_MixerBesidePeer)->Apply(Voices);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmixer, CPU time per voice-sample (best of %d runs of %d s of sound):\n", kRuns, kSeconds);
    for (const auto& [voices, ns] : g_Orvane)
    {
        const auto peer = g_Peer.find(voices);
        if (peer != g_Peer.end() && peer->second > 0.0)
            std::printf("  %3lld voices: Orvane %.2f ns, OpenAL Soft %.2f ns, ratio %.2f\n",
                        static_cast<long long>(voices), ns, peer->second, ns / peer->second);
        else
            std::printf("  %3lld voices: Orvane %.2f ns (no peer figure)\n", static_cast<long long>(voices), ns);
    }
    const auto it = g_Orvane.find(128);
    if (it != g_Orvane.end())
        std::printf("  128 voices take %.2f%% of one core\n", it->second * 1e-9 * 128 * kRate * 100.0);
    if (!PeerProgram().empty()) unlink(PeerProgram().c_str());
    return 0;
}
