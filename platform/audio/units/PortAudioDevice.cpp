// The PortAudio device: the ALSA host API only ("default" reaches PipeWire or PulseAudio; JACK
// servers usually run at 48 kHz, and the graph does no rate conversion).

#include "platform/audio/units/AudioDevices.h"

#include "platform/foundation/Format.h"
#include "platform/foundation/RtGuard.h"

#include <portaudio.h>

#include <algorithm>
#include <mutex>

namespace aud {

namespace {

// Guards paReady and paStreams, which are shared by all devices of the process.
std::mutex paLock;
bool paReady = false;
// The number of open streams, running or not. While it is above zero the library must not be
// terminated, since that would close them.
int paStreams = 0;

// Initialises the library once. A failure leaves paReady false, so the next call tries again.
bool initialisePortAudio(std::string* why) {
    std::lock_guard<std::mutex> g(paLock);
    if (paReady) return true;
    const PaError status = Pa_Initialize();
    paReady = status == paNoError;
    if (!paReady && why) *why = Pa_GetErrorText(status);
    return paReady;
}

// The largest number of frames handed to the cycle at once. Both buffers are sized for it in
// stereo.
constexpr UInt32 kMaxCycle = 4096;

class PortAudioDevice final : public AudioDevice {
public:
    PortAudioDevice(DeviceCycle cycle, void* context) : cycle_(cycle), context_(context) {
        inBuf_.assign(kMaxCycle * 2, 0.0f);
        outBuf_.assign(kMaxCycle * 2, 0.0f);
    }
    ~PortAudioDevice() override {
        stop();
        // Only a stream that opened was counted, so a device whose open failed must not lower the
        // count.
        if (stream_) {
            Pa_CloseStream(stream_);
            std::lock_guard<std::mutex> g(paLock);
            --paStreams;
        }
    }

    // Needs a non-null why, which receives the reason for a failure. On failure no stream is held
    // and the count is unchanged. On success the stream is open but not yet running.
    bool open(bool wantInput, std::string* why) {
        if (!initialisePortAudio(why)) return false;
        const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paALSA);
        if (api < 0) {
            *why = "no ALSA host API";
            return false;
        }
        const PaHostApiInfo* apiInfo = Pa_GetHostApiInfo(api);
        if (!apiInfo || apiInfo->defaultOutputDevice == paNoDevice) {
            *why = "no output device";
            return false;
        }
        const PaDeviceInfo* outInfo = Pa_GetDeviceInfo(apiInfo->defaultOutputDevice);
        if (!outInfo || outInfo->maxOutputChannels < 1) {
            *why = "no output device";
            return false;
        }
        PaStreamParameters out{};
        out.device = apiInfo->defaultOutputDevice;
        // An output with one channel is opened as mono, and render then mixes the stereo cycle
        // down.
        out.channelCount = std::min(outInfo->maxOutputChannels, 2);
        out.sampleFormat = paFloat32;
        out.suggestedLatency = outInfo->defaultLowOutputLatency;
        outChannels_ = UInt32(out.channelCount);

        PaStreamParameters in{};
        PaStreamParameters* inPtr = nullptr;
        // A missing microphone is not an error. The device opens for output alone and
        // inputChannels() reports 0, so callers must check that rather than assume they got what
        // they asked for.
        if (wantInput && apiInfo->defaultInputDevice != paNoDevice) {
            const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(apiInfo->defaultInputDevice);
            if (inInfo && inInfo->maxInputChannels > 0) {
                in.device = apiInfo->defaultInputDevice;
                in.channelCount = std::min(inInfo->maxInputChannels, 2);
                in.sampleFormat = paFloat32;
                in.suggestedLatency = inInfo->defaultLowInputLatency;
                inPtr = &in;
            }
        }
        // If the pair is refused at the device rate, the input is given up and the output is
        // tested alone. Only a refusal of that second test fails the open.
        if (inPtr && Pa_IsFormatSupported(inPtr, &out, kDeviceRate) != paFormatIsSupported) inPtr = nullptr;
        PaError err = Pa_IsFormatSupported(inPtr, &out, kDeviceRate);
        if (err != paFormatIsSupported) {
            *why = fnd::format("44,100 Hz refused: %@", Pa_GetErrorText(err));
            return false;
        }
        // With paClipOff the library does not clip, so the cycle has to deliver samples within +-1
        // itself. The stream keeps this object's address, which must stay valid until it is
        // closed.
        err = Pa_OpenStream(&stream_, inPtr, &out, kDeviceRate, kDeviceFramesPerCycle, paClipOff, &callback, this);
        if (err != paNoError) {
            stream_ = nullptr;
            *why = Pa_GetErrorText(err);
            return false;
        }
        // Set before start can run the callback, so render sees the final channel count.
        inChannels_ = inPtr ? UInt32(in.channelCount) : 0;
        std::lock_guard<std::mutex> g(paLock);
        ++paStreams;
        return true;
    }

    const char* kind() const override { return "portaudio"; }
    UInt32 inputChannels() const override { return inChannels_; }
    // A negative error code from the library also counts as not running.
    bool running() const override { return stream_ && Pa_IsStreamActive(stream_) == 1; }

    bool start() override {
        if (!stream_) return false;
        // Zero means the stream is not stopped, so a second start does nothing and reports
        // success.
        if (Pa_IsStreamStopped(stream_) == 0) return true;
        return Pa_StartStream(stream_) == paNoError;
    }

    // Pa_StopStream returns once the callback has finished and will not be called again.
    void stop() override {
        if (stream_ && Pa_IsStreamStopped(stream_) == 0) Pa_StopStream(stream_);
    }

private:
    static int callback(const void* input, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        static_cast<PortAudioDevice*>(user)->render(static_cast<const float*>(input), static_cast<float*>(output),
                                                    UInt32(frameCount));
        return paContinue;
    }

    // The host may ask for more frames than the buffers hold, so the request is served in pieces.
    // A request for 10,000 frames runs three cycles of 4,096, 4,096 and 1,808.
    void render(const float* in, float* out, UInt32 frames) {
        fnd::RtGuard rt;
        while (frames > 0) {
            const UInt32 n = std::min(frames, kMaxCycle);
            const float* inPtr = nullptr;
            // The host can pass a null input even on a stream opened with one. The cycle is then
            // told there are zero input channels.
            if (inChannels_ > 0 && in) {
                std::copy(in, in + std::size_t(n) * inChannels_, inBuf_.data());
                inPtr = inBuf_.data();
                in += std::size_t(n) * inChannels_;
            }
            cycle_(context_, inPtr, inPtr ? inChannels_ : 0, outBuf_.data(), n);
            if (outChannels_ == 2) {
                std::copy(outBuf_.data(), outBuf_.data() + std::size_t(n) * 2, out);
            } else {
                // Averaging keeps the mono sample within +-1 when both sides are: 0.8 and 0.4 give
                // 0.6.
                for (UInt32 i = 0; i < n; ++i) out[i] = 0.5f * (outBuf_[2 * i] + outBuf_[2 * i + 1]);
            }
            out += std::size_t(n) * outChannels_;
            frames -= n;
        }
    }

    DeviceCycle cycle_;
    void* context_;
    PaStream* stream_ = nullptr;
    UInt32 inChannels_ = 0, outChannels_ = 2;
    std::vector<float> inBuf_, outBuf_;
};

} // namespace

// PortAudio gathers its device list when it is initialised. Terminating it here makes the next
// open or listing initialise again and find the present devices. With a stream open this does
// nothing.
void rescanPortAudioDevices() {
    std::lock_guard<std::mutex> g(paLock);
    if (!paReady || paStreams > 0) return;
    Pa_Terminate();
    paReady = false;
}

std::unique_ptr<AudioDevice> openPortAudioDevice(bool wantInput, DeviceCycle cycle, void* context, std::string* why) {
    auto d = std::make_unique<PortAudioDevice>(cycle, context);
    // On failure the half-built device is destroyed here, and why holds the reason.
    if (!d->open(wantInput, why)) return nullptr;
    return d;
}

// Initialises the library if needed. Any failure gives an empty list, the same as having no
// devices.
std::vector<AudioDeviceInfo> listPortAudioDevices() {
    std::vector<AudioDeviceInfo> out;
    std::string why;
    if (!initialisePortAudio(&why)) return out;
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    if (api < 0) return out;
    const PaHostApiInfo* apiInfo = Pa_GetHostApiInfo(api);
    if (!apiInfo) return out;
    for (int i = 0; i < apiInfo->deviceCount; ++i) {
        // The host API numbers its devices from 0, while the defaults compared below are
        // library-wide indices, so the index is converted first.
        const PaDeviceIndex idx = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(idx);
        if (!info) continue;
        AudioDeviceInfo d;
        d.name = info->name ? info->name : "";
        d.hostApi = apiInfo->name ? apiInfo->name : "ALSA";
        d.maxInputChannels = info->maxInputChannels;
        d.maxOutputChannels = info->maxOutputChannels;
        d.defaultInput = idx == apiInfo->defaultInputDevice;
        d.defaultOutput = idx == apiInfo->defaultOutputDevice;
        out.push_back(d);
    }
    return out;
}

} // namespace aud
