/*
 * Makes audio files for the import tests and replaces the user interface with recorders. Tones
 * come from the ffmpeg command line, while plain PCM files are written directly and need no tool.
 * The presenter starts operations at once but stores questions and sheets with their callbacks, so
 * a test decides when and how to answer. The delegate logs the start and end of each import and
 * notes the task's progress at the moment it is told.
 */
#pragma once

// Shared pieces of the import tests: audio files made on the spot, and a presenter and a
// delegate that record what the tasks show and say.

#include "core/tasks/ImportTask.h"
#include "core/tasks/TaskPresenter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace importtest {

// Asks the shell whether it can find the command and throws the output away; exit status 0 means
// it was found.
inline bool haveTool(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

/** Runs ffmpeg quietly to make `path` from a 440 Hz tone; answers whether the file was made. */
inline bool ffmpegTone(const std::string &path, int rate, int channels, double seconds,
                       const std::string &codec, const std::string &extra = "") {
    // -y overwrites an existing file and -nostdin keeps ffmpeg from reading the terminal. The path
    // is quoted so it may hold spaces, while extra goes in as it is and can carry several options.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=440:sample_rate=" +
        std::to_string(rate) + ":duration=" + std::to_string(seconds) + "\" -ac " + std::to_string(channels) +
        " -c:a " + codec + " " + extra + " \"" + path + "\"";
    return std::system(command.c_str()) == 0;
}

/** One output of ffmpegTones. */
struct ToneFile {
    std::string path;
    int rate, channels;
    std::string codec, extra;
};

/** Makes every file from one 440 Hz tone in a single ffmpeg run (its start-up is what costs). */
inline bool ffmpegTones(const std::vector<ToneFile> &outputs, double seconds) {
    std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=" +
        std::to_string(seconds) + "\"";
    // ffmpeg applies options to the output that follows them, so each file's rate, channels and
    // codec must come before its own path.
    for (const ToneFile &f : outputs)
        command += " -ar " + std::to_string(f.rate) + " -ac " + std::to_string(f.channels) + " -c:a " +
                   f.codec + " " + f.extra + " \"" + f.path + "\"";
    return std::system(command.c_str()) == 0;
}

/** A 16-bit PCM WAV file written byte by byte. */
inline void writeWav16(const std::string &path, std::uint32_t rate, std::uint16_t channels,
                       const std::vector<std::int16_t> &samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Numbers are written in the machine's own byte order, which is what WAV needs on a
    // little-endian machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    // The vector counts the samples of all channels, interleaved: 2205 stereo frames are 4410
    // samples, or 8820 bytes.
    const std::uint32_t bytes = std::uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of the 44-byte header remain, so
    // 8820 bytes of data give 8856.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    // Bytes per second, then bytes per frame: stereo at 22050 Hz gives 88200 and 4.
    u32(rate * channels * 2);
    u16(std::uint16_t(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char *>(samples.data()), std::streamsize(bytes));
}

inline void writeText(const std::string &path, const std::string &text) {
    // The temporary stream closes at the end of the statement, so the file is complete when this
    // returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/** Stands in for the screen: records everything and lets the test answer. */
class RecordingPresenter : public TaskPresenter {
public:
    struct Sheet {
        ui::View *view;
        std::string title;
        std::vector<std::string> buttons;
        std::function<void(int)> answer;
    };
    struct Question {
        std::string title, message;
        std::function<void(bool)> answer;
    };
    void runUnderProgress(std::shared_ptr<ProgressMonitorOperation> operation, ui::View *container,
                          ProgressMonitorStyle style, std::string message,
                          ProgressMonitorDelegate *) override {
        overlays.push_back({container, style, message});
        // Starts the operation inside the call, after its overlay is recorded. The reference
        // stored next keeps it alive as long as the presenter, even if the test drops its own.
        operation->start(true);
        operations.push_back(std::move(operation));
    }
    void showActionSheet(ui::View *view, std::string title, std::string cancel,
                         std::vector<std::string> buttons, std::function<void(int)> answer) override {
        // Cancel goes to the front, so it is buttons[0] and the other titles move up by one.
        buttons.insert(buttons.begin(), cancel);
        sheets.push_back({view, std::move(title), std::move(buttons), std::move(answer)});
    }
    void showAlert(std::string title, std::string message, std::string button) override {
        // Joined into one string so a test can compare a whole alert at once, as in
        // "title|message|button".
        alerts.push_back(title + "|" + message + "|" + button);
    }
    void askUser(std::string title, std::string message, std::string, std::string,
                 std::function<void(bool)> answer) override {
        // The two button labels are not kept. Nothing is answered until the test calls the stored
        // function.
        questions.push_back({std::move(title), std::move(message), std::move(answer)});
    }
    std::string durationDescription(double seconds) const override {
        // Fractions are cut off, not rounded: 2.9 becomes "2 s".
        return std::to_string(int(seconds)) + " s";
    }

    struct Overlay {
        ui::View *container;
        ProgressMonitorStyle style;
        std::string message;
    };
    // Grows in step with operations, so the same index gives an operation and its overlay.
    std::vector<Overlay> overlays;
    std::vector<std::shared_ptr<ProgressMonitorOperation>> operations;
    std::vector<Sheet> sheets;
    std::vector<std::string> alerts;
    std::vector<Question> questions;
};

class RecordingDelegate : public ImportTaskDelegate {
public:
    ui::View *importTaskContainerView(ImportTask *) override { return container; }
    void importTaskWillImport(ImportTask *, const std::string &, const std::string &shortName,
                              const std::string &) override {
        log.push_back("will " + shortName);
    }
    void importTaskDidImport(ImportTask *task, const std::string &, const std::string &shortName,
                             const std::string &destPath) override {
        log.push_back("did " + shortName);
        lastDest = destPath;
        // Read during the callback, so a test can tell what progress the task showed when it
        // announced the import.
        progressAtDid = task->progress();
        ++didCount;
    }
    ui::View *container = nullptr;
    std::vector<std::string> log;
    std::string lastDest;
    // Starts outside the values a task reports in these tests, -1 and 0 to 1, so an import that
    // was never announced stands out.
    float progressAtDid = -2.0f;
    int didCount = 0;
};

/** A view pointer the tasks only pass on. */
inline ui::View *fakeView(int &anchor) { return reinterpret_cast<ui::View *>(&anchor); }

} // namespace importtest
