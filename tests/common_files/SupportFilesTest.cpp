// The work-file write (atomic, not flushed) and the read straight into caller memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>

#include <common/SupportFiles.h>
#include <testsupport/FreshHome.h>
#include <testsupport/ReplaceTable.h>

namespace {

// Preferences, the colour picker's swatch files (writeDataToFileAtURL) and the work files:
// planes, proxies (writeWorkFileAtURL) keep the rules of every save.
TEST(SupportFiles, EverySaveKeepsTheRulesOfReplacingAFile) {
    testsupport::FreshHome home("common-files-rules");
    const std::vector<uint8_t> bytes(5000, 7);
    using Write = bool (*)(const common::URL&, const void*, std::size_t, std::string*);
    for (const Write write : {Write(common::writeDataToFileAtURL), Write(common::writeWorkFileAtURL)}) {
        SCOPED_TRACE(write == Write(common::writeWorkFileAtURL) ? "work file" : "data file");
        testsupport::SaveKind kind{*common::preferencesFolder(), "Pinxora Prefs", {}, 2000};
        kind.save = [&](uint64_t limit) {
            std::optional<testsupport::FileSizeLimit> bound;
            if (limit) bound.emplace(limit);
            std::string why;
            const bool ok = write((kind.folder / kind.leaf).string(), bytes.data(), bytes.size(), &why);
            return testsupport::Saved{ok, why};
        };
        testsupport::checkReplaceRules(kind);
    }
}

// Every read of a whole file refuses a pipe at once rather than waiting for a writer.
TEST(SupportFiles, ReadsRefuseAPipeAtOnce) {
    testsupport::FreshHome home("common-files-pipe");
    ::alarm(120);  // a read that waits fails the test instead of hanging it
    const std::string pipe = (home.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(common::readDataFromFileAtURL(pipe));
    EXPECT_FALSE(common::readDataFromFileAtURL(pipe, 100));
    ::alarm(0);
}

using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

TEST(WorkFile, ReplacesTheOldFileWholeKeepsItsModeAndLeavesNothingBehind) {
    testsupport::FreshHome home("common-files");
    const auto url = common::workFile("com_Test.bld");
    ASSERT_TRUE(url);
    const Bytes first = pattern(300000, 1), second = pattern(1000, 9);
    ASSERT_TRUE(common::writeWorkFileAtURL(url, first.data(), first.size()));
    EXPECT_EQ(readAll(*url), first);
    ASSERT_EQ(::chmod(url->c_str(), 0640), 0);
    // A reader that opened the old file keeps reading it whole.
    std::ifstream reader(*url, std::ios::binary);
    ASSERT_TRUE(common::writeWorkFileAtURL(url, second.data(), second.size()));
    EXPECT_EQ(readAll(*url), second);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(reader), {}), first);
    struct stat st{};
    ASSERT_EQ(::stat(url->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const auto folder = std::filesystem::path(*url).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file is left";

    // Refusals: a folder in the file's place stays as it was; no folder at all.
    const auto taken = common::workFile("taken.bld");
    std::filesystem::create_directories(*taken + "/inside");
    std::string error;
    EXPECT_FALSE(common::writeWorkFileAtURL(taken, second.data(), second.size(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(*taken + "/inside"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
    EXPECT_FALSE(common::writeWorkFileAtURL(folder.string() + "/none/x.bld", second.data(), second.size()));
    EXPECT_FALSE(common::writeWorkFileAtURL(std::nullopt, second.data(), second.size()));
}

TEST(ReadIntoPlace, GivesTheFileItsCountAndRefusals) {
    testsupport::FreshHome home("common-files-read");
    const auto url = common::workFile("in.bld");
    const Bytes bytes = pattern(70000, 3);
    ASSERT_TRUE(common::writeDataToFileAtURL(url, bytes));
    Bytes into;
    size_t asked = 0;
    auto place = [&](size_t n) -> void* {
        asked = n;
        into.assign(n, 0);
        return into.data();
    };
    EXPECT_EQ(common::readDataFromFileAtURL(url, place), bytes.size());
    EXPECT_EQ(into, bytes);
    EXPECT_EQ(common::readDataFromFileAtURL(url, place, 100), 100u);
    EXPECT_EQ(asked, 100u);
    EXPECT_TRUE(std::equal(into.begin(), into.end(), bytes.begin()));

    asked = 0;
    ASSERT_TRUE(common::writeDataToFileAtURL(url, Bytes{}));
    EXPECT_EQ(common::readDataFromFileAtURL(url, place), 0u);
    EXPECT_EQ(asked, 0u) << "an empty file asks for no memory";
    EXPECT_FALSE(common::readDataFromFileAtURL(common::workFile("missing.bld"), place));
    ASSERT_TRUE(common::writeDataToFileAtURL(url, bytes));
    EXPECT_FALSE(common::readDataFromFileAtURL(url, [](size_t) -> void* { return nullptr; })) << "no memory";

    // A place that throws: the exception goes on to the caller, and the file is closed.
    const auto heldOpen = [&] {
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(e.path(), ec) == *url) return true;
        }
        return false;
    };
    EXPECT_THROW(common::readDataFromFileAtURL(url, [](size_t) -> void* { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_FALSE(heldOpen());
}

}  // namespace
