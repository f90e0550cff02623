// Loading a large game data file against plainly reading it. The file (about
// 100 MB, written once into a temporary file by the data-file writer) has
// 200,000 strings, 20,000 code entries whose byte code names 400 functions
// and 5,000 variables through reference chains (480,000 uses), 300 scripts,
// 80 MB of texture data and 2,000 small chunks. Each iteration reads the file
// plainly, then loads it as the engine does: read, header pre-pass (variable
// binding), chunk loop (function binding, every loader). The load is timed;
// the counter "vs_read" is total load time / total plain-read time, aimed at
// 1.5 or less.
#include "DataFile/Writer.h"
#include "Files/Base/Console.h"
#include "Files/Code/Function.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace DataFile;

namespace
{
constexpr int kStrings = 200'000;
constexpr int kCodeEntries = 20'000;
constexpr int kInstructions = 64; // two words each: 512 bytes of byte code per entry
constexpr int kFunctions = 400;
constexpr int kVariables = 5'000;
constexpr int kScripts = 300;
constexpr int kBuiltins = 2'600;
constexpr int kTextures = 80;
constexpr size_t kTextureBytes = 1 << 20;
constexpr int kSmallChunks = 2'000;

std::vector<std::string> g_builtinNames;

void AddBuiltinNames()
{
    for (const std::string& name : g_builtinNames)
        Function_Add(name.c_str(), nullptr, -1, false);
}

std::string MakeFile()
{
    Writer w;
    Header h;
    h.version = 15;
    w.AddHeader(h);
    w.AddOptions(OptionsNew{});
    w.StringChunk();
    for (int i = 0; i < kStrings; ++i)
        w.String("text number " + std::to_string(i) + " of the game's many strings");

    std::vector<CodeEntry> entries(kCodeEntries);
    for (int e = 0; e < kCodeEntries; ++e)
    {
        CodeEntry& c = entries[size_t(e)];
        c.name = "gml_Object_o" + std::to_string(e) + "_Step_0";
        c.locals = 2;
        for (int i = 0; i < kInstructions; ++i)
        {
            switch (i % 4)
            {
            case 0:
                AppendWord(c.code, i % 8 == 0 ? Instruction(0xD9, 2, 1) : Instruction(0xC0, 2, 0));
                break;
            case 1:
                AppendWord(c.code, Instruction(0x45, 0x55, 0xFFFF));
                break;
            default:
                AppendWord(c.code, Instruction(0xC0, 2, 0));
                break;
            }
            AppendWord(c.code, i % 4 == 1 ? 0xA0000000u : 0u);
        }
    }
    CodeChunk code = w.AddCode(entries, true);

    std::vector<std::optional<Script>> scpt;
    for (int i = 0; i < kScripts; ++i)
        scpt.push_back(Script{"scr_" + std::to_string(i), uint32_t(i), false});
    w.AddScripts(scpt);

    // Uses are dealt round-robin, so each chain spans the whole code area.
    std::vector<VariableRefs> vars(kVariables);
    std::vector<FunctionRefs> funcs(kFunctions);
    for (int i = 0; i < kVariables; ++i)
        vars[size_t(i)] = {"var_" + std::to_string(i), -1, -1, {}};
    for (int i = 0; i < kFunctions; ++i)
        funcs[size_t(i)].name =
            i % 4 == 3 ? "scr_" + std::to_string(i % kScripts) : g_builtinNames[size_t(i * 6)];
    int call = 0, access = 0;
    for (int e = 0; e < kCodeEntries; ++e)
        for (int i = 0; i < kInstructions; ++i)
        {
            Ref at = code.At(size_t(e), uint32_t(i) * 8);
            if (i % 8 == 0)
                funcs[size_t(call++ % kFunctions)].uses.push_back(at);
            else if (i % 4 == 1)
                vars[size_t(access++ % kVariables)].uses.push_back(at);
        }
    w.AddVariables(vars, true, kVariables / 2, kVariables / 2, 2);
    w.AddFunctions(funcs, true);

    std::vector<Texture> textures(kTextures);
    for (int i = 0; i < kTextures; ++i)
    {
        textures[size_t(i)].width = textures[size_t(i)].height = 512;
        textures[size_t(i)].data.assign(kTextureBytes, uint8_t(i));
    }
    w.AddTextures(textures);
    for (int i = 0; i < kSmallChunks; ++i)
        w.AddRaw(i % 2 ? "DAFL" : "HELP", std::vector<uint8_t>(64, uint8_t(i)));

    std::vector<uint8_t> bytes = w.Build();
    char path[] = "/tmp/orvane_bench_load_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
    {
        std::perror("writing the bench file");
        std::exit(1);
    }
    close(fd);
    return path;
}

// What "a plain read" is: one buffer, read(2) until the end.
uint8_t* PlainRead(const std::string& path, uint32_t* size)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    off_t n = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    auto* data = new uint8_t[size_t(n)];
    size_t got = 0;
    while (got < size_t(n))
    {
        ssize_t r = read(fd, data + got, size_t(n) - got);
        if (r <= 0) break;
        got += size_t(r);
    }
    close(fd);
    *size = uint32_t(got);
    return data;
}

void BM_LoadGameFile(benchmark::State& state, const std::string& path)
{
    int64_t readTotal = 0, loadTotal = 0, preTotal = 0, chunkTotal = 0;
    uint32_t fileSize = 0;
    for (auto _ : state)
    {
        // Each load starts from the function table an engine run starts
        // with: the load registers the engine's built-ins after these.
        Function_Free();
        AddBuiltinNames();
        int64_t t0 = Timing_GetTime();
        uint8_t* plain = PlainRead(path, &fileSize);
        int64_t t1 = Timing_GetTime();
        benchmark::DoNotOptimize(plain[fileSize / 2]);
        delete[] plain;

        int64_t t2 = Timing_GetTime();
        uint32_t size = 0;
        uint8_t* block = LoadSave_ReadWholeFile(path.c_str(), &size);
        int64_t tRead = Timing_GetTime();
        WAD_PreScan(block, size);
        int64_t tPre = Timing_GetTime();
        bool ok = WAD_ProcessChunks(block, size);
        int64_t t3 = Timing_GetTime();
        preTotal += tPre - tRead;
        chunkTotal += t3 - tPre;
        if (!ok || g_WAD.damaged)
        {
            state.SkipWithError("the file did not load");
            break;
        }
        state.SetIterationTime(double(t3 - t2) * 1e-6);
        readTotal += t1 - t0;
        loadTotal += t3 - t2;
        WAD_Free();
        delete[] block;
    }
    state.counters["MB"] = double(fileSize) / 1048576.0;
    state.counters["read_ms"] = readTotal ? double(readTotal) / 1000.0 / double(state.iterations()) : 0;
    const double n = double(std::max<int64_t>(state.iterations(), 1)) * 1000.0;
    state.counters["prepass_ms"] = double(preTotal) / n;
    state.counters["chunks_ms"] = double(chunkTotal) / n;
    state.counters["vs_read"] = readTotal ? double(loadTotal) / double(readTotal) : 0;
}
} // namespace

int main(int argc, char** argv)
{
    Timing_Init();
    static DummyConsole quiet;
    g_pStartupConsole = &quiet;
    for (int i = 0; i < kBuiltins; ++i)
        g_builtinNames.push_back("builtin_function_" + std::to_string(i));
    AddBuiltinNames();

    const std::string path = MakeFile();
    benchmark::RegisterBenchmark("BM_LoadGameFile", BM_LoadGameFile, path)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(path.c_str());
    return 0;
}
