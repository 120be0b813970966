// The system clipboard through Qt.

#include "platform/pasteboard/PasteboardStore.h"
#include "platform/ui/QtBridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>


namespace pasteboard {

namespace {

/** Offers the representations; file-backed data is read when a reader asks for its type. */
class LazyMimeData final : public QMimeData {
public:
    explicit LazyMimeData(std::vector<Representation> items) : items_(std::move(items)) {}

    QStringList formats() const override {
        QStringList all;
        for (const auto& r : items_) all << QString::fromStdString(r.type);
        return all;
    }
    bool hasFormat(const QString& type) const override { return find(type) != nullptr; }

protected:
    // Qt calls this when a reader asks for a type. An unknown type or a file that can no longer be
    // read gives an empty QVariant, so a file behind a representation must stay in place for as
    // long as it is on offer.
    QVariant retrieveData(const QString& type, QMetaType) const override {
        const Representation* r = find(type);
        if (!r) return {};
        if (r->filePath.empty())
            return QByteArray(reinterpret_cast<const char*>(r->bytes.data()), qsizetype(r->bytes.size()));
        // Up to 2 GiB, the most a QByteArray holds on this platform.
        auto bytes = readWholeFile(r->filePath, (1ull << 31) - 1);
        if (!bytes) return {};
        return QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
    }

private:
    // The first entry of the type wins. The pointer leads into items_, which is not changed after
    // construction, so it stays valid while this object lives.
    const Representation* find(const QString& type) const {
        const std::string t = type.toStdString();
        for (const auto& r : items_)
            if (r.type == t) return &r;
        return nullptr;
    }
    std::vector<Representation> items_;
};

class SystemStore final : public PasteboardStore {
public:
    SystemStore() {
        // The application object has to exist before the clipboard is asked for, so this comes
        // first.
        ui::qt::ensureApplication();
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { ++changes_; });
    }
    ~SystemStore() override { QObject::disconnect(QGuiApplication::clipboard(), nullptr, nullptr, nullptr); }

    void setRepresentations(std::vector<Representation> representations) override {
        // The clipboard takes ownership of the LazyMimeData, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(new LazyMimeData(std::move(representations)));
        ++local_;
    }
    void clear() override {
        QGuiApplication::clipboard()->clear();
        ++local_;
    }
    std::vector<std::string> types() const override {
        std::vector<std::string> all;
        // The clipboard may have no data object to give. The pointer belongs to the clipboard and
        // is used only within this call.
        if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
            for (const QString& f : data->formats()) all.push_back(f.toStdString());
        return all;
    }
    std::optional<std::vector<std::uint8_t>> dataForType(const std::string& type,
                                                         std::uint64_t maxBytes) const override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        const QString t = QString::fromStdString(type);
        // The format is tested first because data() gives an empty array for a missing type. With
        // the test, a type offered with no bytes answers an empty vector and a missing one answers
        // nullopt.
        if (!data || !data->hasFormat(t)) return std::nullopt;
        const QByteArray bytes = data->data(t);
        // The size is known once Qt has fetched the data, so the limit applies to what is handed
        // back.
        if (std::uint64_t(bytes.size()) > maxBytes) return std::nullopt;
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    // Changes made here count even where the platform reports them late or not at all.
    std::uint64_t changeCount() const override { return changes_ + local_; }

private:
    // changes_ counts the clipboard's signals and local_ the calls made here. One copy can raise
    // the sum by two, from 0 to 1 at the call and to 2 when its signal arrives, so compare counts
    // for a difference and do not read them as a number of copies.
    std::uint64_t changes_ = 0, local_ = 0;
};

} // namespace

std::shared_ptr<PasteboardStore> makeSystemPasteboardStore() { return std::make_shared<SystemStore>(); }

} // namespace pasteboard
