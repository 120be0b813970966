#pragma once
// The sharing set-up screen: a grouped table of where shared exports are stored (one choice) and
// how their links are passed on, over ConfigureSharingController's choices and texts. The delegate
// hears the chosen configuration when the screen goes away. Main thread only.

#include "app/Sharing.h"
#include "platform/ui/TableView.h"
#include "platform/ui/controllers/ViewController.h"

#include <cstdint>
#include <memory>

class ConfigureSharingScreen;

class ConfigureSharingScreenDelegate {
public:
    virtual ~ConfigureSharingScreenDelegate() = default;
    /** The screen is going away; its configuration() is the user's choice. */
    virtual void sharingConfigurationChanged(ConfigureSharingScreen& screen) = 0;
};

class ConfigureSharingScreen : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kPopoverWidth = 480;
    static constexpr double kMinimumPopoverHeight = 300;

    /** No tweet composer exists on this system, so three share methods are offered. */
    ConfigureSharingScreen(std::uint32_t documentCount, const fnd::Value& configuration,
                           bool tweetAvailable = false);
    ~ConfigureSharingScreen() override;

    ConfigureSharingScreenDelegate* delegate() const { return delegate_; }
    /** Not owned; an owner that goes away first clears it. */
    void setDelegate(ConfigureSharingScreenDelegate* d) { delegate_ = d; }

    fnd::Value configuration() const { return model_.configuration(); }
    const ConfigureSharingController& model() const { return model_; }
    ui::TableView* tableView() const { return table_.get(); }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    std::int32_t numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    std::int32_t tableViewNumberOfRowsInSection(ui::TableView& table, std::int32_t section) override;
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView& table, std::int32_t section) override;
    std::string tableViewTitleForFooterInSection(ui::TableView& table, std::int32_t section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

private:
    void updateContentSize(bool parentToo);

    ConfigureSharingController model_;
    ConfigureSharingScreenDelegate* delegate_ = nullptr;
    std::shared_ptr<ui::TableView> table_;
};
