// The picker's preferences file from outside bytes. The input is tried as the file, and
// again placed over the tail of a whole file (counts, names, the which-colour word), so that
// short inputs reach the fields the loader validates.
#include "SwatchList.h"
#include "TabloraGlobals.h"
#include "TabloraPrefs.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(const TabloraGlobals& g) {
    if (g.count1 < 0 || g.count1 > kTabloraListCapacity || g.count2 < 0 || g.count2 > kTabloraListCapacity ||
        (g.whichColor != 0 && g.whichColor != 1))
        __builtin_trap();
    // Everything the window reads of the lists: names by their length, within the counts.
    size_t total = swatchNameText(g.name1).size() + swatchNameText(g.name2).size();
    for (int i = 0; i < g.count1; ++i) total += swatchNameText(g.list1[i].Namen).size();
    for (int i = 0; i < g.count2; ++i) total += swatchNameText(g.list2[i].Namen).size();
    if (total > size_t(2 * kTabloraListCapacity + 2) * 255 * 3) __builtin_trap();
    if (tabloraPrefsImage(g).size() != kTabloraPrefsFileSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto block = std::make_unique<TabloraGlobals>();
    static std::vector<uint8_t> whole(kTabloraPrefsFileSize);
    std::memset(block.get(), 0, sizeof(TabloraGlobals));
    loadTabloraPrefsImage(*block, {data, size});
    check(*block);

    constexpr size_t tail = 3040006;  // the counts' offset in the file
    std::memset(whole.data(), 0, whole.size());
    if (size) std::memcpy(whole.data() + tail, data, std::min(size, whole.size() - tail));
    std::memset(block.get(), 0, sizeof(TabloraGlobals));
    loadTabloraPrefsImage(*block, whole);
    check(*block);
    return 0;
}
