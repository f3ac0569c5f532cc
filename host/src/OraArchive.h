// The OpenRaster archive as it is read: its entries, each read no further than the archive
// can hold, and the entries the host does not use kept for the writer.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OraFile.h"

namespace host {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// An archive in memory opened for reading; failures name `file`.
class OraZip {
public:
    OraZip(const uint8_t* data, size_t size, std::string file);

    // The entry's bytes, refused as "too large" past `limit` and as "damaged" where the
    // directory claims more than the archive can hold.
    std::vector<uint8_t> read(const std::string& entry, uint64_t limit) const;
    // A layer's PNG read chunk by chunk up to its end (IEND), however much follows it in the
    // entry, or only up to its header; or as much as there is when it is no PNG, for the
    // PNG reader to say so.
    std::vector<uint8_t> readPng(const std::string& entry, bool headerOnly = false) const;
    bool has(const std::string& entry) const;
    // Every entry but mimetype, stack.xml, the merged image, the thumbnail and `used` into
    // `kept`, as compressed in the archive; of two entries of one name the later is left
    // out, with a note.
    void keepOthers(const std::set<std::string>& used, OraFile& kept, std::vector<std::string>& notes) const;

private:
    std::unique_ptr<zip_t, ZipCloser> z_;
    uint64_t size_;
    std::string file_;
};

}  // namespace host
