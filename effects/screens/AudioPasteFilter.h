#pragma once

#include "core/tasks/ImportTask.h"
#include "effects/framework/VelmoraFilter.h"
#include "platform/foundation/Value.h"
#include "platform/pasteboard/AudioPasteViewController.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

/** The paste screen as the filter browser shows it: the pasteboard's paste screen, carrying
    the (empty) options of the filter. */
class AudioPasteController : public pasteboard::AudioPasteViewController, public VelmoraFilterControllerProtocol {
public:
    using pasteboard::AudioPasteViewController::AudioPasteViewController;
    void setFilterOptions(const FilterOptionsDictionary& options) override;
    FilterOptionsDictionary getFilterOptions() override { return options_; }

private:
    FilterOptionsDictionary options_ = FilterOptionsEmpty();
};

/** "AudioPaste": audio pasted from another program becomes the filter's result.

    The paste screen writes the pasted audio into a private folder; the filter moves it to the
    temporary folder under a name made from the item's name and the date (unique in that
    folder and in the project's audio folder), imports it into the project, and once the import
    has given a wave that opens, applies itself through the screen's right-hand button. The
    apply answers that wave; with nothing pasted it answers its input. Main thread, except
    applyToSequence. */
class ACPPaste : public VelmoraFilter, public ImportTaskDelegate, public pasteboard::AudioPasteViewControllerDelegate {
public:
    static constexpr const char* kPasteFileName = "AudioPaste-temp.wav";
    /** Tint of the paste screen. */
    static constexpr double kTint[4] = {0.039, 0.375, 0.997, 1.0};

    ACPPaste();
    ~ACPPaste() override;

    std::string className() const override { return "ACPPaste"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool isGenerator() const override { return true; }
    bool hasUI() const override { return true; }

    /** A final render with a paste whose import succeeded answers the imported wave's sequence
        and forgets the paste; a preview answers it and keeps the paste. Null while a paste's
        import is still running or when the wave does not open. Without a paste: the input. */
    FilterResult applyToSequence(const FilterInput& sequence, const FilterOptionsDictionary& options,
                                 ProgressProtocol* progressTarget, const std::string& folder) override;

    /** A new paste screen writing into a new private folder, tinted, without its Done button,
        with this filter as its delegate. */
    std::shared_ptr<VelmoraFilterControllerProtocol> viewController() override;
    void setDocument(Document* document) override { document_ = document; }
    Document* document() const { return document_; }

    // Paste screen
    void pasteScreenDidPaste(pasteboard::AudioPasteViewController& screen, const pasteboard::AudioPasteItem& item,
                             const std::string& path, const std::string& name, const fnd::Value& metadata) override;
    // Import
    void importTaskDidImport(ImportTask* task, const std::string& sourcePath, const std::string& shortName,
                             const std::string& destPath) override;

    /** {"name", "path", "oldPath"} of the pending paste (and "imported" once its wave opens), or
        null. */
    fnd::Value lastPaste() const;
    /** The screen now shown, or null. */
    std::shared_ptr<AudioPasteController> screen() const { return ctl_.lock(); }
    /** The pasteboard new screens read (tests: one over a memory store); null is the general one. */
    void setPasteboard(std::shared_ptr<pasteboard::AudioPasteboard> board) { pasteboard_ = std::move(board); }
    /** Where imports show their alerts and overlays (null: they run unseen). Not owned. */
    void setTaskPresenter(TaskPresenter* presenter) { presenter_ = presenter; }

    /** The file name of a paste: the item's name made safe (without ".wav", "Pasted Audio" when
        nothing is left), the date, and " [n]" when that name is taken in either folder. */
    static std::string pasteFileName(const std::string& itemName, const std::string& date,
                                     const std::string& temporaryFolder, const std::string& audioFolder);

private:
    void watchImport();
    void importFailed(const std::string& why);
    void alert(const std::string& title, const std::string& message);

    std::weak_ptr<AudioPasteController> ctl_;
    Document* document_ = nullptr;
    mutable std::mutex lock_; // lastPaste_ is read by the apply's thread
    fnd::Value lastPaste_;
    std::shared_ptr<ImportTask> import_;
    std::string pasteFolder_;
    std::shared_ptr<pasteboard::AudioPasteboard> pasteboard_;
    TaskPresenter* presenter_ = nullptr;
};
