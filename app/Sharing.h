#pragma once
// Sharing exported files: the sharing set-up choices and their texts, and the sharing of public
// links to files once their upload batch has ended, by mail, through the pasteboard, or (where a
// composer exists) as a tweet. Only files whose upload the service confirmed are shared; the
// others are named in the closing alert, and nothing is shared when none arrived. Values put
// into the HTML mail are HTML-escaped. Main thread.

#include "app/DropboxUploader.h"
#include "platform/cloud/CloudClient.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class AlertView;
}

/** The choices of the sharing set-up screen: where shared files go (one choice, the public
    folder) and how links are passed on (0 mail, 1 message to the pasteboard, 2 addresses only,
    3 tweet). */
class ConfigureSharingController {
public:
    ConfigureSharingController(std::uint32_t documentCount, const fnd::Value& configuration,
                               bool tweetAvailable = false);

    std::string title() const;
    /** "the %@" for one project; the plural ("es" after "ss", else "s") for several. */
    std::string pluralTransform(const std::string& word) const;
    std::string headerForSection(std::int32_t section) const;
    std::vector<std::string> rowTitles(std::int32_t section) const;
    std::string footerForSection(std::int32_t section) const;
    std::uint32_t selection(std::int32_t section) const { return selections_[section == 0 ? 0 : 1]; }
    /** Chooses a row (out-of-range rows are ignored); answers the section's choice. */
    std::uint32_t selectRow(std::int32_t section, std::uint32_t row);
    /** {"store.service", "share.service"} from the choices. */
    fnd::Value configuration() const;

private:
    std::uint32_t projectCount_;
    std::uint32_t selections_[2] = {0, 0};
    bool tweetAvailable_;
};

/** "&", "<", ">", '"' and "'" as entities. */
std::string htmlEscape(const std::string& text);
/** Each link as "<a href='…'>…</a><br />", escaped, joined by "\r\n". */
std::string htmlWrappedURLs(const std::vector<std::string>& links);

/** The tokens of the share templates for n links. */
std::vector<std::pair<std::string, std::string>> shareTokens(std::size_t n, const std::string& device);

/** What a share did, for the browser and for tests. */
struct ShareResult {
    std::vector<std::string> links;    // the links handed on
    std::vector<std::string> failed;   // local file names whose upload did not arrive
    std::string alertTitle, alertMessage;
    std::optional<std::string> mailSubject, mailBody;
    std::optional<std::string> pasteboardText;
};

/** Shares the uploads of one batch once the account information is known. */
class SharingSession : public cloud::CloudRequestClientDelegate {
public:
    struct Services {
        std::function<bool()> canSendMail;
        std::function<void(const std::string& subject, const std::string& html)> sendMail;
        std::function<void(const std::string& text)> setPasteboard;
        std::string deviceName = "computer";
        /** The bundle's "shareEmail" template of a type ("html", "txt"). */
        std::function<std::string(const std::string& type)> templateText;
    };
    /** Services over the system's mail program, pasteboard and bundle. */
    static Services systemServices();

    SharingSession(std::vector<std::shared_ptr<DropboxUploader>> uploads, std::int32_t method, Services services,
                   std::function<void(const ShareResult&)> done = {});
    ~SharingSession() override;

    /** Asks for the account information; shares on the answer. */
    void start();
    /** Shares with known account information; also what the answer does. */
    ShareResult share(const cloud::AccountInfo& account);

    void clientLoadedAccountInfo(cloud::CloudRequestClient& client, const cloud::AccountInfo& info) override;
    void clientLoadAccountInfoFailedWithError(cloud::CloudRequestClient& client, const cloud::CloudError& error) override;

    const std::shared_ptr<ui::AlertView>& alert() const { return alert_; }

private:
    std::vector<std::shared_ptr<DropboxUploader>> uploads_;
    std::int32_t method_;
    Services services_;
    std::function<void(const ShareResult&)> done_;
    std::unique_ptr<cloud::CloudRequestClient> client_;
    std::shared_ptr<ui::AlertView> alert_;
};
