// Replays the inputs that once crashed or hung a fuzzer, without libFuzzer, so an ordinary
// build checks them on every test run. Each argument is a file or a folder of files; every
// file is handed to the fuzz target once. A crash or an abort fails the test as it would
// have failed the fuzzer; a hang is caught by the test's timeout.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

int replay(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::printf("replaying %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int failures = 0, count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::directory_iterator(path)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file() && name != "README" && name[0] != '.') {
                    failures += replay(entry.path());
                    ++count;
                }
            }
        } else if (std::filesystem::exists(path)) {
            failures += replay(path);
            ++count;
        }
    }
    std::printf("%d input(s) replayed\n", count);
    return failures == 0 ? 0 : 1;
}
