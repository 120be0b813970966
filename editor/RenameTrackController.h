#pragma once
// The screen that renames a track: one panel row holding a text field, and Done on the navigation
// bar, enabled only while the field holds text. Done tells the editor, which takes the name and
// closes the screen. Main thread only.

#include "display/VelmoraTableController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/controllers/BarButtonItem.h"

#include <cstdint>
#include <memory>
#include <string>

class DocumentController;

class RenameTrackController : public VelmoraTableController, public ui::TextFieldDelegate {
public:
    static constexpr std::int64_t kTextFieldTag = fnd::fourCC("text");

    /** `number` is the track's 1-based place, shown in the title. The delegate is not owned: an
        editor that has gone is not told. */
    RenameTrackController(std::string initialName, std::int32_t number, DocumentController* delegate);
    ~RenameTrackController() override;

    const std::string& name() const { return name_; }
    ui::TextField* textField() const { return textField_.lock().get(); }
    ui::BarButtonItem* doneButton() const { return doneButton_.get(); }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    std::int32_t numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    std::int32_t customTableViewNumberOfRowsInSection(ui::TableView&, std::int32_t) override { return 1; }
    std::string customTableViewTitleForSection(ui::TableView& table, std::int32_t section) override;
    void customTableViewFillCell(ui::TableView& table, ui::TableViewCell& cell, const ui::IndexPath& path) override;

    /** The field's editing-changed action: the name follows the text. */
    void textChanged(ui::TextField& field);
    bool textFieldShouldReturn(ui::TextField& field) override;
    void done();

private:
    std::string name_;
    std::weak_ptr<ui::TextField> textField_;
    ui::BarButtonItemPtr doneButton_;
    DocumentController* delegate_;
    std::weak_ptr<ui::ViewController> delegateAlive_;
};
