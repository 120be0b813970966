#pragma once

// Mail through the desktop's mail program. There is no in-process composer: a message is
// handed to xdg-email, which opens the user's mail program with it, and the call finishes as
// soon as the helper has. The helpers take plain-text bodies, so HTML bodies are converted.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace services {

class Mail {
public:
    /** Whether a mail program can be opened: xdg-email is installed and a handler for mailto
        links is set. Runs xdg-mime (bounded by the helper time limit). Any thread. */
    static bool canSendMail();

    /** Opens a new message with the subject and the HTML body as text. `completion` (may be
        empty) gets whether the mail program was opened, on the main run loop. Any thread. */
    static void compose(const std::string& subject, const std::string& htmlBody,
                        std::function<void(bool opened)> completion);

    /** The argument vector compose runs. */
    static std::vector<std::string> composeArguments(const std::string& subject, const std::string& htmlBody);

    /** Readable text of an HTML body: tags dropped (head, script and style with their contents),
        line breaks for <br>, paragraphs, list items, rows and headings, white space collapsed as a
        browser does, entities decoded, and a link whose text differs from its address written
        as "text (address)". */
    static std::string textFromHTML(std::string_view html);
};

} // namespace services
