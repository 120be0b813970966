// Writes the bundle sounds the filters play, "ClickTrack_Tick.wav" and "Gramophone_Noise.wav",
// into a folder. Run at build time; the output is the same on every run.
//
//     velmora-make-sounds OUTDIR

#include "effects/filters/generators/BundleSounds.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argc ? argv[0] : "velmora-make-sounds");
        return 2;
    }
    return WriteBundleSounds(argv[1]) ? 0 : 1;
}
