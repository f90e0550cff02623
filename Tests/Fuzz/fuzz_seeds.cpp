#include "DataFile/Writer.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

// Writes a few sound data files as the fuzzer's starting corpus.
using namespace DataFile;

namespace
{
std::vector<uint8_t> Game(uint8_t version)
{
    const bool nu = version >= 15;
    Writer w;
    Header h;
    h.version = version;
    h.projectName = "Fuzz";
    h.displayName = "Fuzz";
    h.roomOrder = {0, 1};
    w.AddHeader(h);
    OptionsNew o;
    o.constants = {{"@@DrawColour", "0xFF00FF"}, {"@@SleepMargin", "2"}, {"k", "v"}};
    w.AddOptions(o);
    w.StringChunk();
    std::vector<uint8_t> code;
    for (int i = 0; i < 4; ++i)
    {
        AppendWord(code, Instruction(0xD9, 2, 0));
        AppendWord(code, 0);
    }
    CodeChunk c = w.AddCode({{"a", code}, {"b", code, 0, 0, 8, 0}}, nu);
    w.AddVariables({{"v", 0, 0, {c.At(0, 16), c.At(0, 24)}}}, nu, 1, 1, 1);
    w.AddFunctions({{"f", {c.At(0, 0), c.At(0, 8)}}}, nu, {{"a", {"x"}}});
    w.AddScripts({Script{"s", 1, false}, std::nullopt});
    w.AddGlobalInit({0});
    w.AddGameEnd({1});
    w.AddFeatures({"feat", std::nullopt});
    w.AddTexturePages({PageEntry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}});
    Texture t;
    t.width = t.height = 4;
    t.data = {1, 2, 3, 4};
    w.AddTextures({t});
    return w.Build();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    for (uint8_t v : {uint8_t(7), uint8_t(13), uint8_t(14), uint8_t(15), uint8_t(17)})
    {
        std::vector<uint8_t> f = Game(v);
        std::string name = dir + "/game_v" + std::to_string(v) + ".win";
        FILE* out = std::fopen(name.c_str(), "wb");
        if (!out)
            return 1;
        std::fwrite(f.data(), 1, f.size(), out);
        std::fclose(out);
    }
    return 0;
}
