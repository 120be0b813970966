#include "app/Sharing.h"

#include "app/ApplicationInfo.h"
#include "app/cloud/Dropbox.h"
#include "display/TokenReplacement.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/pasteboard/Pasteboard.h"
#include "platform/services/Mail.h"
#include "platform/ui/alerts/AlertView.h"

#include <filesystem>

// ConfigureSharingController ---------------------------------------------------------------------------

ConfigureSharingController::ConfigureSharingController(std::uint32_t documentCount, const fnd::Value& configuration,
                                                       bool tweetAvailable)
    : projectCount_(documentCount), tweetAvailable_(tweetAvailable) {
    auto choice = [&](const char* key, std::uint32_t count) {
        auto v = configuration[key].integer();
        return v && *v >= 0 && *v < std::int64_t(count) ? std::uint32_t(*v) : 0u;
    };
    selections_[0] = choice("store.service", 1);
    selections_[1] = choice("share.service", tweetAvailable_ ? 4 : 3);
}

std::string ConfigureSharingController::title() const { return fnd::L("Set Up Sharing"); }

std::string ConfigureSharingController::pluralTransform(const std::string& word) const {
    const std::string w = fnd::L(word);
    if (projectCount_ == 1) return fnd::format(fnd::L("the %@"), w);
    const bool ss = w.size() >= 2 && w.compare(w.size() - 2, 2, "ss") == 0;
    return fnd::format(fnd::L("%@%@"), w, std::string(ss ? "es" : "s"));
}

std::string ConfigureSharingController::headerForSection(std::int32_t section) const {
    if (section == 0) return fnd::format(fnd::L("Store %@ using:"), pluralTransform("exported project"));
    return fnd::format(fnd::L("Share %@ using:"), pluralTransform("Web address"));
}

std::vector<std::string> ConfigureSharingController::rowTitles(std::int32_t section) const {
    if (section == 0) return {fnd::L("Dropbox Public Folder")};
    std::vector<std::string> rows{fnd::L("Email Message"), fnd::L("Copy Message to Pasteboard"),
                                  fnd::format(fnd::L("Copy Only %@ to Pasteboard"), pluralTransform("Address"))};
    if (tweetAvailable_) rows.push_back(fnd::L("Tweet Message"));
    return rows;
}

std::string ConfigureSharingController::footerForSection(std::int32_t section) const {
    if (section != 1) return {};
    const std::string word = projectCount_ == 1 ? fnd::L("address") : fnd::L("addresses");
    return fnd::format(fnd::L("Note: If you Quick Export while editing a project, the export will be uploaded as "
                              "normal, but the %@ will not be shared.\nExport from the My Documents screen to share "
                              "the %@."),
                       word, word);
}

std::uint32_t ConfigureSharingController::selectRow(std::int32_t section, std::uint32_t row) {
    const std::size_t i = section == 0 ? 0 : 1;
    if (row < rowTitles(section).size()) selections_[i] = row;
    return selections_[i];
}

fnd::Value ConfigureSharingController::configuration() const {
    return fnd::Value::dictionary(
        {{"store.service", std::int32_t(selections_[0])}, {"share.service", std::int32_t(selections_[1])}});
}

// Texts --------------------------------------------------------------------------------------------------

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string htmlWrappedURLs(const std::vector<std::string>& links) {
    std::string out;
    for (const std::string& link : links) {
        if (!out.empty()) out += "\r\n";
        const std::string e = htmlEscape(link);
        out += "<a href='" + e + "'>" + e + "</a><br />";
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> shareTokens(std::size_t n, const std::string& device) {
    return {{"PROJECTS", n < 2 ? fnd::L("an exported project") : fnd::format(fnd::L("%d exported projects"), int(n))},
            {"FILES", fnd::L(n < 2 ? "audio file" : "audio files")},
            {"DEVICE", device}};
}

namespace {
std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : sep) + s;
    return out;
}
} // namespace

// SharingSession ------------------------------------------------------------------------------------------

SharingSession::Services SharingSession::systemServices() {
    Services s;
    s.canSendMail = [] { return services::Mail::canSendMail(); };
    s.sendMail = [](const std::string& subject, const std::string& html) {
        services::Mail::compose(subject, html, nullptr);
    };
    s.setPasteboard = [](const std::string& text) { pasteboard::Pasteboard::generalPasteboard().setString(text); };
    s.templateText = [](const std::string& type) {
        auto bytes = fnd::FileManager::defaultManager().contentsAtPath(ApplicationInfo::pathForResource("shareEmail", type));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    };
    return s;
}

SharingSession::SharingSession(std::vector<std::shared_ptr<DropboxUploader>> uploads, std::int32_t method,
                               Services services, std::function<void(const ShareResult&)> done)
    : uploads_(std::move(uploads)), method_(method), services_(std::move(services)), done_(std::move(done)) {}

SharingSession::~SharingSession() = default;

void SharingSession::start() {
    client_ = std::make_unique<cloud::CloudRequestClient>(Dropbox::sharedSession(), this);
    client_->loadAccountInfo();
}

void SharingSession::clientLoadedAccountInfo(cloud::CloudRequestClient&, const cloud::AccountInfo& info) {
    ShareResult r = share(info);
    if (done_) done_(r);
}

void SharingSession::clientLoadAccountInfoFailedWithError(cloud::CloudRequestClient&, const cloud::CloudError& error) {
    alert_ = Dropbox::displayError(error, fnd::L("Failed to share."));
    if (done_) done_(ShareResult{});
}

ShareResult SharingSession::share(const cloud::AccountInfo& account) {
    ShareResult r;
    for (const auto& upload : uploads_) {
        std::optional<std::string> link;
        if (upload->outcome() == DropboxUploader::Outcome::Uploaded)
            link = Dropbox::publicURLFor(upload->confirmedPath(), account);
        if (link) r.links.push_back(*link);
        else r.failed.push_back(std::filesystem::path(upload->localPath()).filename().string());
    }
    const std::string failures =
        r.failed.empty() ? std::string()
                         : fnd::format(fnd::L("\n\nThese files could not be shared: %@."), join(r.failed, ", "));
    auto show = [&](std::string title, std::string message) {
        r.alertTitle = title;
        r.alertMessage = message + failures;
        alert_ = ui::AlertView::make(r.alertTitle, r.alertMessage, nullptr, fnd::L("OK"));
        alert_->show();
    };
    if (r.links.empty()) {
        show(fnd::L("Sharing failed"), fnd::L("No file was uploaded, so nothing was shared."));
        return r;
    }
    auto tokens = shareTokens(r.links.size(), services_.deviceName);
    const std::string copied = fnd::L("The sharing information has been copied to the pasteboard.");
    auto message = [&](const char* type, const std::string& urls) {
        auto t = tokens;
        t.emplace_back("URLS", urls);
        return replaceTokensWithStrings(services_.templateText ? services_.templateText(type) : std::string(), t);
    };
    auto toPasteboard = [&](const std::string& text) {
        r.pasteboardText = text;
        if (services_.setPasteboard) services_.setPasteboard(text);
    };
    const std::string plain = join(r.links, "\r\n");
    switch (method_) {
    case 0:
        if (services_.canSendMail && services_.canSendMail()) {
            // Every value is HTML-escaped before it goes into the HTML template.
            auto t = tokens;
            for (auto& [k, v] : t) v = htmlEscape(v);
            t.emplace_back("URLS", htmlWrappedURLs(r.links));
            r.mailBody = replaceTokensWithStrings(services_.templateText ? services_.templateText("html") : "", t);
            r.mailSubject = fnd::format(fnd::L("I've shared %@ with you"), tokens[0].second);
            if (services_.sendMail) services_.sendMail(*r.mailSubject, *r.mailBody);
            if (!r.failed.empty()) show(fnd::L("Sharing incomplete"), fnd::L("Some files were not uploaded."));
        } else {
            toPasteboard(message("txt", plain));
            show(fnd::L("Unable to compose email."), fnd::L("Your device isn't configured to send email. ") + copied);
        }
        break;
    case 1:
        toPasteboard(message("txt", plain));
        show(fnd::L(r.failed.empty() ? "Sharing complete" : "Sharing incomplete"), copied);
        break;
    case 2:
        toPasteboard(plain);
        show(fnd::L(r.failed.empty() ? "Sharing complete" : "Sharing incomplete"), copied);
        break;
    case 3:
        // No tweet composer on this platform.
        toPasteboard(plain);
        show(fnd::L("Unable to compose tweet."), fnd::L("Tweeting is not available on this system. ") + copied);
        break;
    default: break;
    }
    return r;
}
