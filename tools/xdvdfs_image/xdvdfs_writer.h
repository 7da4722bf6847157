#pragma once

// Writes an Xbox disc image (XDVDFS) from a tree held in memory: the volume descriptor 0x10000
// bytes into the game partition, one directory table per folder (a balanced binary tree of its
// entries, no entry across a sector boundary, 0xFF padding), file data after the tables. Data
// that is all zeros is left as a hole, so multi-GiB images cost almost no disk space.

#include <cstdint>
#include <string>
#include <vector>

namespace xdvdfs {

struct Node {
    std::string name; // raw bytes as stored on the disc
    bool folder = false;
    std::vector<Node> children;
    std::string data;        // a file's bytes, or
    uint64_t zero_bytes = 0; // a file of this many zero bytes (a hole in the image), or
    std::string source_path; // a file copied from the host
};

struct Options {
    uint64_t partition_offset = 0;
    uint64_t image_bytes = 0; // at least this long (0: just long enough)
};

// Where each entry went; byte offsets are absolute positions in the image file.
struct Placed {
    std::string path;
    bool folder = false;
    uint64_t entry_at = 0; // the entry's record in its parent's table
    uint32_t sector = 0;   // data (or table) sector, counted from the partition
    uint32_t size = 0;
};

struct Result {
    uint64_t root_table_at = 0;
    uint32_t root_sector = 0;
    uint32_t root_size = 0;
    std::vector<Placed> placed;
};

bool WriteImage(const std::string& path, const Node& root, const Options& options, Result* result,
                std::string* error);

// A tree from a host folder (files refer to their host paths).
Node TreeFromFolder(const std::string& folder);

Node Folder(std::string name, std::vector<Node> children);
Node File(std::string name, std::string data);

} // namespace xdvdfs
