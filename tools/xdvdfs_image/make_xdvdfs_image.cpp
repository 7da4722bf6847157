// make_xdvdfs_image SOURCE_FOLDER IMAGE [PARTITION_OFFSET]
// Packs a folder into an Xbox disc image with the game partition at the given byte offset.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/xdvdfs_image/xdvdfs_writer.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE_FOLDER IMAGE [PARTITION_OFFSET]\n", argv[0]);
        return 2;
    }
    xdvdfs::Options options;
    if (argc > 3) {
        options.partition_offset = std::strtoull(argv[3], nullptr, 0);
    }
    std::string error;
    if (!xdvdfs::WriteImage(argv[2], xdvdfs::TreeFromFolder(argv[1]), options, nullptr, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
