/* Replays fuzz inputs through a fuzz target outside libFuzzer: every file
 * named on the command line, and every file below every folder named there
 * (recursively, in name order, hidden names skipped), goes once through
 * LLVMFuzzerTestOneInput. Prints each input with its size and time, then the
 * count. Exits 2 for a path that is missing or unreadable and 1 when no
 * input ran at all, so that a lost corpus folder cannot pass unnoticed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

/* Reads a whole file into a buffer of exactly its size, as libFuzzer hands
 * inputs over, so that a read past the end is caught by the sanitizers. */
int replay_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return -1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return -1;
    }
    uint8_t *data = static_cast<uint8_t *>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (!data) {
        fprintf(stderr, "replay: out of memory for %s\n", path.c_str());
        return -1;
    }
    if (!bytes.empty())
        memcpy(data, bytes.data(), bytes.size());
    size_t size = bytes.size();
    std::vector<char>().swap(bytes);
    printf("%s: %zu bytes ... ", path.c_str(), size);
    fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(data, size);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    printf("%lld ms\n", static_cast<long long>(ms.count()));
    fflush(stdout);
    free(data);
    return 0;
}

/* Files below a folder, sorted, without hidden names; -1 on an error. */
int collect(const fs::path &path, std::vector<fs::path> *out)
{
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        fprintf(stderr, "replay: %s does not exist\n", path.c_str());
        return -1;
    }
    if (!fs::is_directory(st)) {
        out->push_back(path);
        return 0;
    }
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.')
            children.push_back(it->path());
    }
    if (ec) {
        fprintf(stderr, "replay: cannot list %s: %s\n", path.c_str(), ec.message().c_str());
        return -1;
    }
    std::sort(children.begin(), children.end());
    for (const fs::path &child : children) {
        if (collect(child, out) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE|FOLDER...\n", argv[0]);
        return 2;
    }
    size_t total = 0;
    for (int i = 1; i < argc; i++) {
        std::vector<fs::path> files;
        if (collect(argv[i], &files) != 0)
            return 2;
        for (const fs::path &file : files) {
            if (replay_file(file) != 0)
                return 2;
        }
        printf("replay: %zu inputs from %s\n", files.size(), argv[i]);
        total += files.size();
    }
    printf("replay: %zu inputs ran\n", total);
    if (total == 0) {
        fprintf(stderr, "replay: no input found\n");
        return 1;
    }
    return 0;
}
