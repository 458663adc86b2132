// Firmware bundles: what a manifest must be before any of its images is flashed, and
// which controller the plan gives which image.
#include "FirmwareBundle.h"
#include "FirmwareFixture.h"
#include "FlashPlan.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Fixture for manifest loading: a temporary folder with a "site" subfolder that holds the three
// image files named by good(), plus one more controller file placed beside "site" rather than
// inside it.
class Bundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no case runs against a
        // folder that was never made.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("site"));
        write("site/kd12.bin", controller);
        write("site/kd22.bin", controller22);
        write("site/rd.bin", reader);
        // outside.bin holds real controller bytes next to "site". An entry that reaches it by
        // "..", by an absolute path or through a link then matches its digest. Only where the file
        // lies can get it refused.
        write("outside.bin", controller);
    }
    // Writes into the temporary folder under a name relative to it. The tests use it both for
    // image files and for the manifest.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Builds one manifest entry. The sha256 field is taken from the bytes passed, not from the
    // file named, so passing other bytes than the file holds gives a digest mismatch, as in the
    // badDigest case.
    static QJsonObject image(const QString &file, const QByteArray &bytes, const QString &kind, const QStringList &models,
                             const QString &version)
    {
        return QJsonObject{{"file", file},
                           {"sha256", sha(bytes)},
                           {"kind", kind},
                           {"models", QJsonArray::fromStringList(models)},
                           {"version", version}};
    }
    // The manifest of a good bundle: two controller images and one reader image.
    QJsonArray good() const
    {
        // The first entry lists two models, so a single file can serve several controller models.
        // RD-A1 appears only under the reader kind.
        return {image("kd12.bin", controller, "controller", {"KD-12", "KD-13"}, "2.16"),
                image("kd22.bin", controller22, "controller", {"KD-22"}, "3.1"),
                image("rd.bin", reader, "reader", {"RD-A1"}, "3.6")};
    }
    // The manifest always goes to the same path in "site", so each call overwrites the last one.
    // Image names in the entries are then looked up beside it, in "site".
    QString manifest(const QByteArray &text)
    {
        write("site/b.zvfw.json", text);
        return dir.filePath("site/b.zvfw.json");
    }
    // Wraps the entries as {"images": [...]}, the top-level shape that Load reads.
    QString manifest(const QJsonArray &images)
    {
        return manifest(QJsonDocument(QJsonObject{{"images", images}}).toJson());
    }

    QTemporaryDir dir;
    // Member initialisers run before SetUp, so the bytes exist by the time SetUp writes them to
    // disk.
    const QByteArray controller = ControllerFile(300);
    const QByteArray controller22 = ControllerFile(200, 9);
    const QByteArray reader = PatternBytes(64);
};

}  // namespace

// Checks that lookups by kind and model pick the right entry and carry its bytes and version.
TEST_F(Bundle, GivesEachModelTheImageOfItsKindAndVersion)
{
    QString error;
    // Load returns an empty optional and fills error when it refuses a manifest. Streaming error
    // into the assertion shows the reason.
    const std::optional<TFirmwareBundle> b = TFirmwareBundle::Load(manifest(good()), error);
    ASSERT_TRUE(b) << error.toStdString();
    // KD-13 is the second model of the first entry. Finding it shows every listed model is mapped,
    // not only the first.
    const TBundleImage *kd13 = b->ImageFor(TFirmwareKind::Controller, "KD-13");
    ASSERT_NE(kd13, nullptr);
    EXPECT_EQ(kd13->Bytes, controller);
    EXPECT_EQ(kd13->Version, "2.16");
    ASSERT_NE(b->ImageFor(TFirmwareKind::Controller, "KD-22"), nullptr);
    EXPECT_EQ(b->ImageFor(TFirmwareKind::Controller, "KD-22")->Bytes, controller22);
    EXPECT_EQ(b->ImageFor(TFirmwareKind::Reader, "RD-A1")->Bytes, reader);
    // A model of the other kind, or one no image names, gets nothing.
    EXPECT_EQ(b->ImageFor(TFirmwareKind::Controller, "RD-A1"), nullptr);
    // KD-12 is a known controller model, yet asking for it as a reader gives nothing, so the kind
    // is part of the lookup.
    EXPECT_EQ(b->ImageFor(TFirmwareKind::Reader, "KD-12"), nullptr);
    EXPECT_EQ(b->ImageFor(TFirmwareKind::Controller, "KD-15"), nullptr);
}

// Each broken manifest differs from good() only in its second entry, so the error must name that
// entry as "образ 2", one-based, and often its file name as well.
TEST_F(Bundle, RefusesAManifestNamingTheEntryAndWhy)
{
    QJsonArray twice = good();
    // KD-13 now appears in two controller entries. The error names the later entry and points back
    // to entry 1 as the earlier owner.
    twice[1] = image("kd22.bin", controller22, "controller", {"KD-22", "KD-13"}, "3.1");
    QJsonArray badDigest = good();
    // The file kd22.bin holds controller22, but the digest is computed from controller, so it
    // cannot match.
    badDigest[1] = image("kd22.bin", controller, "controller", {"KD-22"}, "3.1");
    // The same model in a controller and a reader image is no conflict; an unknown one is.
    QJsonArray readerModelOnController = good();
    readerModelOnController[1] = image("kd22.bin", controller22, "controller", {"RD-A1"}, "3.1");
    QJsonArray noVersion = good();
    // "3" has no minor part, so it fails the major.minor form.
    noVersion[1] = image("kd22.bin", controller22, "controller", {"KD-22"}, "3");
    QJsonArray noKind = good();
    // "firmware" is not one of the kinds, so the entry is refused on its kind field.
    noKind[1] = image("kd22.bin", controller22, "firmware", {"KD-22"}, "3.1");
    QJsonArray noModels = good();
    noModels[1] = image("kd22.bin", controller22, "controller", {}, "3.1");
    QJsonArray missing = good();
    // kd23.bin was never written, so the file cannot be found.
    missing[1] = image("kd23.bin", controller22, "controller", {"KD-22"}, "3.1");
    QJsonArray leaving = good();
    // "../outside.bin" resolves to an existing file whose digest matches. The refusal must
    // therefore come from the path leaving the manifest's folder.
    leaving[1] = image("../outside.bin", controller, "controller", {"KD-22"}, "3.1");
    QJsonArray absolute = good();
    // dir.filePath gives an absolute path to an existing file, and the expected error asks for a
    // relative one.
    absolute[1] = image(dir.filePath("outside.bin"), controller, "controller", {"KD-22"}, "3.1");
    QJsonArray tooSmall = good();
    // A four-byte file exists and matches its digest. Only the size check for the controller kind
    // can reject it, and its message shares the word "пуст" with the empty-list case.
    write("site/head.bin", "HEAD");
    tooSmall[1] = image("head.bin", "HEAD", "controller", {"KD-22"}, "3.1");
    QJsonArray notObject = good();
    // A plain string stands where an entry object belongs.
    notObject[1] = QJsonValue("kd22.bin");

    // Each case holds a label for failure output, the manifest text, and fragments that must all
    // appear in the error.
    const struct {
        const char *name;
        QByteArray text;
        QStringList says;
    } cases[] = {
        {"not JSON", "{\"images\": [", {"не JSON"}},
        {"no image list", R"({"files": []})", {"\"images\""}},
        {"empty image list", R"({"images": []})", {"пуст"}},
        {"entry not an object", QJsonDocument(QJsonObject{{"images", notObject}}).toJson(), {"образ 2", "не объект"}},
        {"model named twice", QJsonDocument(QJsonObject{{"images", twice}}).toJson(),
         {"образ 2 (kd22.bin)", "KD-13", "образе 1"}},
        {"digest differs", QJsonDocument(QJsonObject{{"images", badDigest}}).toJson(), {"образ 2 (kd22.bin)", "SHA-256"}},
        {"model of the other kind", QJsonDocument(QJsonObject{{"images", readerModelOnController}}).toJson(),
         {"образ 2", "неизвестная модель", "RD-A1"}},
        {"version not major.minor", QJsonDocument(QJsonObject{{"images", noVersion}}).toJson(), {"образ 2", "version"}},
        {"unknown kind", QJsonDocument(QJsonObject{{"images", noKind}}).toJson(), {"образ 2", "kind"}},
        {"no models", QJsonDocument(QJsonObject{{"images", noModels}}).toJson(), {"образ 2", "models"}},
        {"image missing", QJsonDocument(QJsonObject{{"images", missing}}).toJson(), {"образ 2 (kd23.bin)", "не найден"}},
        {"path leaving the folder", QJsonDocument(QJsonObject{{"images", leaving}}).toJson(),
         {"образ 2 (../outside.bin)", "вне папки"}},
        {"absolute path", QJsonDocument(QJsonObject{{"images", absolute}}).toJson(), {"образ 2", "относительным"}},
        {"image too small for its kind", QJsonDocument(QJsonObject{{"images", tooSmall}}).toJson(),
         {"образ 2 (head.bin)", "пуст"}},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(TFirmwareBundle::Load(manifest(c.text), error)) << c.name;
        // Requiring every fragment checks that the message names both the entry and the cause, not
        // just one of them.
        for (const QString &part : c.says)
            EXPECT_TRUE(error.contains(part)) << c.name << ": " << error.toStdString();
    }
}

// Checks that a symbolic link cannot carry an entry out of the manifest's folder.
TEST_F(Bundle, ALinkInsideTheFolderMayNotLeadOutOfIt)
{
    // The link's own name, site/link.bin, lies inside the folder. Only resolving its target,
    // outside.bin, shows that it leaves.
    ASSERT_TRUE(QFile::link(dir.filePath("outside.bin"), dir.filePath("site/link.bin")));
    QJsonArray images = good();
    // The digest is taken from controller, the target's content, so the digest check passes and
    // the location check has to refuse.
    images[1] = image("link.bin", controller, "controller", {"KD-22"}, "3.1");
    QString error;
    EXPECT_FALSE(TFirmwareBundle::Load(manifest(images), error));
    EXPECT_TRUE(error.contains("вне папки")) << error.toStdString();
}

// Checks the verdict and status text the plan gives each controller, with and without a bundle.
TEST_F(Bundle, PlanGivesEachControllerItsVerdict)
{
    QString error;
    const std::optional<TFirmwareBundle> b = TFirmwareBundle::Load(manifest(good()), error);
    ASSERT_TRUE(b) << error.toStdString();
    // Used as the one image for every model when no bundle is passed (nullptr). Its version is
    // 2.16.
    const TPlanImage single{"any.bin", controller, "2.16"};
    const TTarget t{*TIpv4::Parse("127.0.0.2"), 5};
    using V = TPlanVerdict;
    // Cases, traced: KD-13 at 2.15 gets 2.16 from entry 1; KD-22 at 2.15 gets 3.1 from entry 2;
    // KD-12 already at 2.16 is skipped when onlyOutdated is set, and flashed to the same 2.16 when
    // it is not; KD-15 fits no entry and is Unfit; no identity means NoAnswer. Without a bundle,
    // KD-15 fits the single image.
    const struct {
        std::optional<TControllerIdentity> identity;
        const TFirmwareBundle *bundle;
        bool onlyOutdated;
        V verdict;
        const char *text;
    } cases[] = {
        {TControllerIdentity{"KD-13", "2.15"}, &*b, true, V::Flash, "прошить: 2.15 → 2.16"},
        {TControllerIdentity{"KD-22", "2.15"}, &*b, true, V::Flash, "прошить: 2.15 → 3.1"},
        {TControllerIdentity{"KD-12", "2.16"}, &*b, true, V::Skip, "пропустить: уже 2.16"},
        {TControllerIdentity{"KD-12", "2.16"}, &*b, false, V::Flash, "прошить: 2.16 → 2.16"},
        {TControllerIdentity{"KD-15", "2.16"}, &*b, true, V::Unfit, "не подходит: модель KD-15"},
        {std::nullopt, &*b, true, V::NoAnswer, "нет ответа"},
        // One file for all: every model fits it.
        {TControllerIdentity{"KD-15", "2.10"}, nullptr, true, V::Flash, "прошить: 2.10 → 2.16"},
        {TControllerIdentity{"KD-15", "2.16"}, nullptr, true, V::Skip, "пропустить: уже 2.16"},
    };
    for (const auto &c : cases) {
        // The same target is used in every case; only identity, bundle and the onlyOutdated flag
        // vary.
        const TPlanEntry e = PlanTarget(t, c.identity, c.bundle, single, c.onlyOutdated);
        EXPECT_EQ(e.Verdict, c.verdict) << c.text;
        EXPECT_EQ(PlanText(e), QString::fromUtf8(c.text));
    }
    // With a bundle, KD-22 must get the bundle's own image. The single image, also a controller
    // file, must not be used for it.
    const TPlanEntry kd22 = PlanTarget(t, TControllerIdentity{"KD-22", "2.15"}, &*b, single, true);
    ASSERT_TRUE(kd22.Image);
    EXPECT_EQ(kd22.Image->Bytes, controller22);
}
