/*
 * Decodes files through libsndfile and presents them as a Source of one or two channels.
 * openSndfileSource opens a duplicate descriptor, checks the header values and builds the source,
 * which then owns the libsndfile handle. Reads of one or two channels go straight to the caller's
 * buffer; wider files are read into a scratch vector and folded to stereo by the Downmixer. The
 * reported file format keeps the original channel count, so it can differ from channels().
 */
#include "platform/audio/files/Source.h"

#include "platform/audio/files/FileSupport.h"

#include <sndfile.h>

#include <unistd.h>
#include <vector>

namespace afs {

namespace {

class SndfileSource final : public Source {
public:
    SndfileSource(SNDFILE* f, const SF_INFO& info) : file_(f), info_(info) {
        fileChannels_ = unsigned(info.channels);
        channels_ = fileChannels_ > 2 ? 2 : fileChannels_;
        length_ = info.frames < 0 ? 0 : info.frames;
        describe();
    }
    // Closes the handle with its duplicate descriptor; the base destructor then closes the adopted
    // one.
    ~SndfileSource() override { sf_close(file_); }

    bool setUp() {
        if (fileChannels_ > 2) return mixer_.setUp(fileChannels_, info_.samplerate);
        return true;
    }

    long readFloat(float* out, std::size_t frames) override {
        if (fileChannels_ <= 2) return long(sf_readf_float(file_, out, sf_count_t(frames)));
        std::size_t done = 0;
        while (done < frames) {
            // Wide files are read in blocks of at most 4096 frames to bound the scratch buffer: a
            // request for 10000 takes 4096, 4096 and 1808.
            const std::size_t n = std::min<std::size_t>(frames - done, 4096);
            wide_.resize(n * fileChannels_);
            const sf_count_t got = sf_readf_float(file_, wide_.data(), sf_count_t(n));
            if (got <= 0) break;
            // A mixer failure returns the status in place of the count, even when earlier blocks
            // have already been written to out.
            if (!mixer_.run(wide_.data(), std::size_t(got), out + done * 2)) return kVelmoraFileErr_Codec;
            done += std::size_t(got);
            // A short block means the file has no more to give, so another read is skipped.
            if (std::size_t(got) < n) break;
        }
        return long(done);
    }

    // Wide files are excluded because readShort bypasses the mixer and would write every file
    // channel into a buffer sized for channels().
    bool hasNativeShorts() const override {
        return fileChannels_ <= 2 && (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    }
    long readShort(std::int16_t* out, std::size_t frames) override {
        return long(sf_readf_short(file_, out, sf_count_t(frames)));
    }

private:
    void describe() {
        AudioStreamBasicDescription& d = fileFormat_;
        d.mSampleRate = info_.samplerate;
        d.mChannelsPerFrame = fileChannels_;
        d.mFramesPerPacket = 1;
        const int sub = info_.format & SF_FORMAT_SUBMASK;
        // libsndfile answers whether the raw data is in the other byte order from the host, so on
        // a little-endian host true means big-endian.
        const bool bigEndian = sf_command(file_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
        auto pcm = [&](UInt32 bits, AudioFormatFlags flags) {
            d.mFormatID = kAudioFormatLinearPCM;
            // Single-byte samples have no byte order, so the flag is left off at 8 bits.
            d.mFormatFlags = flags | kAudioFormatFlagIsPacked |
                             (bigEndian && bits > 8 ? kAudioFormatFlagIsBigEndian : 0);
            d.mBitsPerChannel = bits;
            d.mBytesPerFrame = d.mBytesPerPacket = bits / 8 * fileChannels_;
        };
        switch (sub) {
        case SF_FORMAT_PCM_S8: pcm(8, kAudioFormatFlagIsSignedInteger); break;
        case SF_FORMAT_PCM_U8: pcm(8, 0); break;
        case SF_FORMAT_PCM_16: pcm(16, kAudioFormatFlagIsSignedInteger); break;
        case SF_FORMAT_PCM_24: pcm(24, kAudioFormatFlagIsSignedInteger); break;
        case SF_FORMAT_PCM_32: pcm(32, kAudioFormatFlagIsSignedInteger); break;
        case SF_FORMAT_FLOAT: pcm(32, kAudioFormatFlagIsFloat); break;
        case SF_FORMAT_DOUBLE: pcm(64, kAudioFormatFlagIsFloat); break;
        default:
            // Encodings not listed above are described by container, with sample and frame sizes
            // of zero.
            d.mFormatFlags = 0;
            d.mBitsPerChannel = 0;
            d.mBytesPerFrame = d.mBytesPerPacket = 0;
            if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
                d.mFormatID = kAudioFormatFLAC;
                d.mFramesPerPacket = 4096;
            } else if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
                d.mFormatID = kAudioFormatMPEGLayer3;
                d.mFramesPerPacket = 1152;
            } else {
                d.mFormatID = kAudioFormatOther;
                d.mFramesPerPacket = 0;
            }
        }
    }

    SNDFILE* file_;
    SF_INFO info_;
    unsigned fileChannels_ = 0;
    Downmixer mixer_;
    std::vector<float> wide_;
};

} // namespace

OSStatus openSndfileSource(int fd, std::unique_ptr<Source>* out) {
    out->reset();
    // A duplicate shares its file position with fd, so rewinding here makes libsndfile start at
    // the first byte. Its reads move fd as well.
    if (::lseek(fd, 0, SEEK_SET) != 0) return kVelmoraFileErr_IO;
    SF_INFO info{};
    // libsndfile gets a descriptor of its own: it closes it, also when it refuses the file.
    int own = ::dup(fd);
    if (own < 0) return kVelmoraFileErr_IO;
    SNDFILE* f = sf_open_fd(own, SFM_READ, &info, SF_TRUE);
    if (!f) return kVelmoraFileErr_UnsupportedFile;
    // Closing the handle closes the duplicate alone; fd stays open for the caller to try another
    // decoder.
    if (info.channels < 1 || info.channels > 64 || info.samplerate < 1000 || info.samplerate > 768000) {
        sf_close(f);
        return kVelmoraFileErr_InvalidFile;
    }
    auto src = std::make_unique<SndfileSource>(f, info);
    // Returning here destroys src and its handle, but not fd, which has not been adopted yet.
    if (!src->setUp()) return kVelmoraFileErr_UnsupportedFormat;
    *out = std::move(src);
    return noErr;
}

} // namespace afs
