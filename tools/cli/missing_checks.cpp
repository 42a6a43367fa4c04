// The tiff and gif commands of a build without libtiff or giflib.
#include "cli.h"

namespace rivurov_cli {

#if !defined(RIVUROV_HAVE_LIBTIFF)
int RunTiff(Args &) {
    std::fprintf(stderr, "rivurov: tiff: this rivurov was built without libtiff\n");
    return kUsage;
}
#endif

#if !defined(RIVUROV_HAVE_GIFLIB)
int RunGif(Args &) {
    std::fprintf(stderr, "rivurov: gif: this rivurov was built without giflib\n");
    return kUsage;
}
#endif

}  // namespace rivurov_cli
