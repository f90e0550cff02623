// Sequence evaluation: 1,000 playing instances of a sequence with 10 tracks
// (graphic tracks, each moved and rotated by keyed parameter tracks) evaluated
// once per frame with the head advancing. Reports the time per track.
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Variable/Variable.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kInstances = 1000;
constexpr int kTracks = 10;

// The library may call a benchmark function several times while it settles on an iteration count,
// so the static flag lets the global set-up happen on the first call only.
void Setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    GC_Init();
    ObjectModel_CreateGlobal();
    Variable_Global_Init();
}

// A real track of one parameter, keyed at 0 and 30 on both channels.
CSequenceBaseTrack* Parameter(const char* name, float a, float b)
{
    CSequenceBaseTrack* t = SequenceTrack_Create(TRACK_REAL);
    t->SetName(name);
    for (auto [frame, value] : {std::pair{0.0f, a}, std::pair{30.0f, b}})
    {
        // Each keyframe gets a map of its own, holding one key per channel with the same value:
        // for "position" both channels are 0 at frame 0 and 100 at frame 30.
        auto* map = new KeyChannelMap(2);
        for (int32_t channel = 0; channel < 2; ++channel)
        {
            auto* key = static_cast<CRealTrackKey*>(TrackKey_Create(TRACK_REAL));
            key->m_channel = channel;
            key->m_value = value;
            map->Insert(channel, key);
        }
        t->GetKeyframeStore()->AddKeyframe(frame, 30, false, false, map);
    }
    return t;
}

void BM_EvaluateSequences(benchmark::State& state)
{
    Setup();
    CSequence* sequence = Sequence_Alloc();
    sequence->m_length = 60;
    sequence->m_loopMode = 1;
    std::vector<CSequenceBaseTrack*> tracks;
    for (int i = 0; i < kTracks; ++i)
    {
        // Only these graphic tracks count towards kTracks; the two parameter tracks under each are
        // part of its cost.
        CSequenceBaseTrack* t = SequenceTrack_Create(TRACK_GRAPHIC);
        t->AddSubTrack(Parameter("position", 0, 100));
        t->AddSubTrack(Parameter("rotation", 0, 90));
        tracks.push_back(t);
    }
    sequence->SetTracks(tracks);
    std::vector<CSequenceInstance*> instances;
    for (int i = 0; i < kInstances; ++i)
    {
        CSequenceInstance* instance = Sequence_AllocInstance();
        instance->m_sequenceIndex = sequence->m_index;
        instances.push_back(instance);
    }
    float head = 0.0f;
    for (auto _ : state)
    {
        // Steps 0.5, 1.0 and so on up to 59.0, then back to 0, so the head repeats every 119
        // iterations and stays below the length of 60.
        head = head >= 59.0f ? 0.0f : head + 0.5f;
        for (CSequenceInstance* instance : instances)
        {
            SequenceEvaluation e;
            e.sequence = sequence;
            e.instance = instance;
            // Must be read before the next line overwrites the instance's head. On the wrap it is
            // 59 while the new head is 0.
            e.previousHead = instance->m_headPosition;
            e.head = instance->m_headPosition = head;
            float world[16];
            Matrix_Identity(world);
            Sequence_EvaluateTracks(e, &instance->m_rootNode, instance, world, nullptr, sequence->m_firstTrack,
                                    false);
        }
        benchmark::DoNotOptimize(instances.front()->m_rootNode);
    }
    // 10,000 tracks per iteration. The inverted rate below divides time by this total, so a 2 ms
    // frame shows as 200 ns per track.
    const double tracksEvaluated = double(state.iterations()) * kInstances * kTracks;
    state.SetItemsProcessed(int64_t(tracksEvaluated));
    // Seconds per track, shown in ns.
    state.counters["per_track"] =
        benchmark::Counter(tracksEvaluated, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Each call builds its own sequence and instances, so they are freed here and not left for the
    // next call.
    Sequence_FreeAll();
}
BENCHMARK(BM_EvaluateSequences)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
