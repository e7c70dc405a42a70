// The object cache on disk: what makes a key, what is never served, and the
// size limit with the least recently used entries going first.
#include "transfer/ObjectCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace phonora;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonora-cache-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path EntryPath(const CacheKey &key) const { return fs::path(folder()) / ObjectCache::EntryName(key); }
    std::string folder() const { return (root / "objects").string(); }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Sets an entry's last use `age` seconds back.
    void Age(const CacheKey &key, int age) const {
        fs::last_write_time(EntryPath(key), fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    fs::path root;
    const CacheKey key{"351234567890128", "photo", 104, 5};
};

TEST_F(CacheTest, EveryPartOfTheKeyCounts) {
    ObjectCache cache(folder());
    EXPECT_FALSE(cache.Read(key));
    ASSERT_TRUE(cache.Store(key, Bytes("JPEG!")));
    EXPECT_EQ(cache.Read(key), Bytes("JPEG!"));
    // The folder is the user's alone; the entry is named by a hash.
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(Names(), std::set<std::string>{ObjectCache::EntryName(key)});
    EXPECT_EQ(ObjectCache::EntryName(key).size(), 16u + 4u);

    struct Case {
        const char *what;
        CacheKey other;
    } cases[] = {
        {"another phone", {"351234567890129", "photo", 104, 5}},
        {"another name", {"351234567890128", "Photo", 104, 5}},
        {"another type", {"351234567890128", "photo", 105, 5}},
        {"another size", {"351234567890128", "photo", 104, 6}},
        // Fields with their lengths: the bytes cannot slide from one to the next.
        {"the name's bytes moved into the IMEI", {"351234567890128p", "hoto", 104, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(cache.Read(c.other));
        EXPECT_NE(ObjectCache::EntryName(c.other), ObjectCache::EntryName(key));
    }
    // Names are the phone's bytes, which may be anything; a phone without an
    // IMEI keeps nothing.
    const CacheKey odd{"351234567890128", std::string("../\0/x\xff", 7), 104, 5};
    ASSERT_TRUE(cache.Store(odd, Bytes("other")));
    EXPECT_EQ(cache.Read(odd), Bytes("other"));
    EXPECT_EQ(Names().size(), 2u);
    const CacheKey noImei{"", "photo", 104, 5};
    EXPECT_FALSE(cache.Store(noImei, Bytes("JPEG!")));
    EXPECT_FALSE(cache.Read(noImei));
}

TEST_F(CacheTest, ADamagedOrShortEntryIsNeverServed) {
    ObjectCache cache(folder());
    const std::vector<uint8_t> content = Bytes(std::string(3000, 'p'));
    struct Case {
        const char *what;
        void (*damage)(const fs::path &);
    } cases[] = {
        {"cut short", [](const fs::path &p) { fs::resize_file(p, fs::file_size(p) - 100); }},
        {"a byte changed",
         [](const fs::path &p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(fs::file_size(p) - 7));
             f.put('q');
         }},
        {"grown", [](const fs::path &p) { std::ofstream(p, std::ios::app | std::ios::binary) << "x"; }},
        {"empty", [](const fs::path &p) { fs::resize_file(p, 0); }},
        {"another file", [](const fs::path &p) { std::ofstream(p, std::ios::binary) << "not an entry"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cache.Store(key, content));
        c.damage(EntryPath(key));
        EXPECT_FALSE(cache.Read(key));
        EXPECT_FALSE(fs::exists(EntryPath(key))) << "a damaged entry is removed";
        // Stored again, it serves again.
        ASSERT_TRUE(cache.Store(key, content));
        EXPECT_EQ(cache.Read(key), content);
    }
    // A part file of an interrupted store is not an entry.
    std::ofstream(fs::path(folder()) / ".phonora-0123456789abcdef.part") << "half";
    EXPECT_EQ(cache.Read(key), content);
}

TEST_F(CacheTest, TheLimitEvictsTheLeastRecentlyUsedFirst) {
    const std::string kb(1000, 'k');
    ObjectCache probe(folder());
    ASSERT_TRUE(probe.Store(key, Bytes(kb)));
    const uint64_t entry = probe.TotalSize();  // one entry of these keys, header included
    fs::remove_all(folder());

    ObjectCache cache(folder(), 3 * entry + entry / 2);  // room for three
    std::vector<CacheKey> keys;
    for (int i = 0; i < 4; ++i)
        keys.push_back({"351234567890128", "object " + std::to_string(i), 104, 1000});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cache.Store(keys[i], Bytes(kb)));
        Age(keys[i], 100 - i);  // 0 oldest
    }
    // Reading the oldest makes it the newest.
    ASSERT_TRUE(cache.Read(keys[0]));
    ASSERT_TRUE(cache.Store(keys[3], Bytes(kb)));
    EXPECT_TRUE(cache.Read(keys[0]));
    EXPECT_FALSE(cache.Read(keys[1])) << "the least recently used went";
    EXPECT_TRUE(cache.Read(keys[2]));
    EXPECT_TRUE(cache.Read(keys[3]));
    EXPECT_LE(cache.TotalSize(), cache.limit());

    // An object larger than the whole cache is not kept, and evicts nothing.
    const CacheKey huge{"351234567890128", "huge", 104, 1 << 20};
    EXPECT_FALSE(cache.Store(huge, std::vector<uint8_t>(4 * entry, 'h')));
    EXPECT_FALSE(cache.Read(huge));
    EXPECT_TRUE(cache.Read(keys[0]));
}

TEST(CacheFolder, FollowsTheXdgCacheHome) {
    const char *saved = std::getenv("XDG_CACHE_HOME");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", "/var/tmp/c", 1);
    EXPECT_EQ(ObjectCache::DefaultFolder(), "/var/tmp/c/VELNO/Phonora/objects");
    ::setenv("XDG_CACHE_HOME", "relative", 1);  // only an absolute path counts
    EXPECT_EQ(ObjectCache::DefaultFolder(), std::string(std::getenv("HOME")) + "/.cache/VELNO/Phonora/objects");
    if (saved)
        ::setenv("XDG_CACHE_HOME", restore.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
