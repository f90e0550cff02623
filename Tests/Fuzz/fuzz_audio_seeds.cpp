/*
 * Turns a tree of sample sounds into numbered fuzzer inputs. main walks the wav and vorbis folders
 * in turn, and Walk descends into subfolders, reads each matching file whole and writes it out
 * with one byte in front. Both walks share g_count, so their file names do not collide.
 */
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

// Writes the audio fuzzer's starting corpus: every WAV and Ogg file of the
// corpora (Ogg files of at most 256 KiB), each behind the byte that picks
// its reader.
//   fuzz_audio_seeds <seed folder> <corpora folder>
namespace
{
// A file that cannot be opened comes back empty, and Walk skips empty ones.
std::vector<uint8_t> Read(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

int g_count = 0;

void Walk(const std::string& dir, const std::string& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
    {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == "expected") continue;
        const std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR)
        {
            Walk(path, out);
            continue;
        }
        const bool wav = name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0;
        const bool ogg = name.size() > 4 && name.compare(name.size() - 4, 4, ".ogg") == 0;
        if (!wav && !ogg) continue;
        std::vector<uint8_t> bytes = Read(path);
        if (bytes.empty() || (ogg && bytes.size() > (256u << 10))) continue;
        // fuzz_audio tests the lowest bit of this byte: 1 leads to the WAV parser, 0 to the Ogg
        // reader.
        bytes.insert(bytes.begin(), static_cast<uint8_t>(wav ? 1 : 0));
        // The number is used up even if the file cannot be created, so the final count is of
        // attempts.
        const std::string target = out + "/seed" + std::to_string(g_count++);
        if (FILE* f = std::fopen(target.c_str(), "wb"))
        {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    closedir(d);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: fuzz_audio_seeds <seed folder> <corpora folder>\n");
        return 2;
    }
    Walk(std::string(argv[2]) + "/wav", argv[1]);
    Walk(std::string(argv[2]) + "/vorbis", argv[1]);
    std::printf("%d seeds\n", g_count);
    return 0;
}
