#pragma once
// A table screen that browses the cloud storage one folder at a time: files first, then
// folders, each sorted by name the way a file manager sorts. A cached listing shows at once and
// is replaced by the service's; a tap on a folder pushes a browser of it, a tap on a file goes
// to the delegate. The screen forgets its delegate when the overlay that holds it is closed, so
// a late listing never reaches a closed editor. Main thread.

#include "app/cloud/Dropbox.h"
#include "display/VelmoraTableController.h"

#include <memory>
#include <string>
#include <vector>

class DropboxBrowserController;

class DropboxBrowserDelegate {
public:
    virtual ~DropboxBrowserDelegate() = default;
    virtual void dropboxBrowserPickedRemoteItem(DropboxBrowserController* browser, const cloud::CloudItemPtr& item) = 0;
    /** Whether the delegate filters at all; when false every item is listed. */
    virtual bool filtersItems() const { return false; }
    virtual bool dropboxBrowserShouldDisplayItem(DropboxBrowserController* browser, const cloud::CloudItemPtr& item) {
        (void)browser, (void)item;
        return true;
    }
};

class DropboxBrowserController : public VelmoraTableController, public DropboxDelegate {
    struct Key {};

public:
    static constexpr const char* kDismissedOverlayNotification = "com.branto-lux.Velmora.dismissed-overlay";

    static std::shared_ptr<DropboxBrowserController> browseRootWithDelegate(DropboxBrowserDelegate* delegate);
    /** The view is loaded at once, so the table exists before the listing arrives. */
    static std::shared_ptr<DropboxBrowserController> browsePath(const std::string& path,
                                                               DropboxBrowserDelegate* delegate);
    DropboxBrowserController(Key, std::string path, DropboxBrowserDelegate* delegate);
    ~DropboxBrowserController() override;

    void dropboxReceivedMetadata(const cloud::CloudItemPtr& item, std::int32_t type) override;
    void dropboxFailedToReceiveMetadataFor(const std::string& path, const cloud::CloudError& error) override;
    void updateWithMetadata(const cloud::CloudItemPtr& item);

    std::int32_t numberOfSectionsInTableView(ui::TableView& table) override;
    std::int32_t customTableViewNumberOfRowsInSection(ui::TableView& table, std::int32_t section) override;
    std::string customTableViewTitleForSection(ui::TableView& table, std::int32_t section) override;
    void customTableViewFillCell(ui::TableView& table, ui::TableViewCell& cell, const ui::IndexPath& path) override;
    void customTableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

    const std::string& path() const { return path_; }
    const std::vector<cloud::CloudItemPtr>& fileData() const { return fileData_; }
    const std::vector<cloud::CloudItemPtr>& folderData() const { return folderData_; }
    std::int32_t fileSectionIndex() const { return fileSectionIndex_; }
    std::int32_t folderSectionIndex() const { return folderSectionIndex_; }
    DropboxBrowserDelegate* delegate() const { return delegate_; }
    const std::shared_ptr<ui::AlertView>& errorAlert() const { return errorAlert_; }

private:
    void start();
    const cloud::CloudItemPtr& itemAt(const ui::IndexPath& path) const;

    std::string path_;
    std::vector<cloud::CloudItemPtr> fileData_, folderData_;
    std::int32_t fileSectionIndex_ = -1, folderSectionIndex_ = -1;
    DropboxBrowserDelegate* delegate_;
    std::shared_ptr<ui::AlertView> errorAlert_;
};
