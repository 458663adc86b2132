// The window's firmware bundles and its plan before a flashing run, against a simulated
// site of mixed models.
#include "ConsoleTestSupport.h"
#include "FlashPlanDialog.h"
#include "SimFixture.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

#include <map>

namespace {

QByteArray bytes(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return b;
}

// What the plan's tree shows of each group, by verdict name: its caption, whether it is
// unfolded, and its rows as "target: model, text".
struct PlanGroupShown {
    QString caption;
    bool expanded = false;
    QStringList rows;
    bool operator==(const PlanGroupShown &) const = default;
};
std::vector<std::pair<QString, PlanGroupShown>> PlanGroupsShown(QTreeView *tree)
{
    std::vector<std::pair<QString, PlanGroupShown>> groups;
    const QAbstractItemModel *m = tree->model();
    for (int g = 0; g < m->rowCount(); ++g) {
        const QModelIndex group = m->index(g, 0);
        PlanGroupShown shown{group.data().toString(), tree->isExpanded(group), {}};
        for (int i = 0; i < m->rowCount(group); ++i)
            shown.rows << m->index(i, 0, group).data().toString() + ": " + m->index(i, 1, group).data().toString();
        groups.emplace_back(group.data(Qt::UserRole).toString(), shown);
    }
    return groups;
}

// What the plan dialog showed: its groups with their rows, its counts and its question.
struct PlanSeen {
    bool seen = false;
    std::map<QString, QStringList> groups;  // by verdict name: "target: model, text" rows
    QString summary;
    QString question;
    bool noIsDefault = false;
    bool hasYes = false;
};

class ConsoleFlashPlan : public ::testing::Test {
protected:
    // Behind one converter: a KD-12 at 2.15 (bus 1), a KD-13 already at 2.16 (bus 2), both
    // fitted by one image; a KD-15 that no image fits (bus 3); a KD-22 at 3.0 with an image
    // of its own (bus 4); nobody at bus 9. A LAN controller (KD-12, current) with an
    // outdated RD-B2 reader on channel 0 and a current RD-A1 on channel 1.
    void SetUp() override
    {
        QJsonObject kd12 = SimController("00-03-FF-00-02-01", 1, 1, 0, "2.15");
        kd12["fwAfterFlash"] = "2.16";
        if (kd12Refuses)
            kd12["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
        QJsonObject kd13 = SimController("00-03-FF-00-02-02", 2, 2, 0, "2.16");
        kd13["fwAfterFlash"] = "2.16";
        QJsonObject kd15 = SimController("00-03-FF-00-02-03", 3, 4, 0, "2.15");
        kd15["fwAfterFlash"] = "2.16";
        QJsonObject kd22 = SimController("00-03-FF-00-02-04", 4, 6, 0, "3.0");
        kd22["fwAfterFlash"] = "3.1";
        QJsonObject lanKd12 = SimController("00-03-FF-20-00-07", 1, 1, 0, "2.16");
        const QJsonArray readers{QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}, {"fwAfterFlash", "3.6"}},
                                 QJsonObject{{"chan", 1}, {"type", 0}, {"fw", "3.6"}, {"fwAfterFlash", "3.6"}}};
        ASSERT_TRUE(sim.start(QJsonObject{
            {"devices", QJsonArray{QJsonObject{{"ip", conv}, {"mac", "00-03-FF-00-00-05"},
                                               {"controllers", QJsonArray{kd12, kd13, kd15, kd22}}},
                                   QJsonObject{{"ip", lan}, {"mac", "00-03-FF-20-00-07"},
                                               {"controllers", QJsonArray{lanKd12}}, {"readers", readers}}}}}));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        form->show();
        form->Boot->setReplyWaitMs(300);
        form->FVerifyTimeOutMs = 3000;
        form->FRetryPauseMs = 100;
        form->FJournalPath = dir.filePath("journal.jsonl");
        form->FOpenFirmware = [this](const QString &) { return nextFile; };
        form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
        TControllerDict T;
        for (int bus : {1, 2, 3, 4, 9}) {
            TControllerData r;
            r.Ip = TIpv4::Parse(conv);
            r.BusAdr = static_cast<uint8_t>(bus);
            T[QString::number(bus)] = r;
        }
        TControllerData l;
        l.Ip = TIpv4::Parse(lan);
        l.BusAdr = 1;
        l.IsConv = true;
        T["9lan"] = l;
        form->FillGrid(T);
        for (int row = 1; row < form->RowCount(); ++row)
            rowOfBus[form->Cell(col("Адр. контр."), row) + (form->Cell(col("IP контр."), row) == lan ? "+" : "")] = row;

        images = QJsonArray{image("kd12.bin", kd12File, "controller", {"KD-12", "KD-13"}, "2.16"),
                            image("kd22.bin", kd22File, "controller", {"KD-22"}, "3.1"),
                            image("rd.bin", readerFile, "reader", {"RD-B2", "RD-A1"}, "3.6")};
        bundle = manifest("site.zvfw.json", images);
    }

    QJsonObject image(const QString &name, const QByteArray &content, const QString &kind, const QStringList &models,
                      const QString &version)
    {
        file(name, content);
        return QJsonObject{{"file", name},
                           {"sha256", QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())},
                           {"kind", kind},
                           {"models", QJsonArray::fromStringList(models)},
                           {"version", version}};
    }
    QString file(const QString &name, const QByteArray &content)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    QString manifest(const QString &name, const QJsonArray &list)
    {
        return file(name, QJsonDocument(QJsonObject{{"images", list}}).toJson());
    }

    template <class T>
    T *child(const char *name) { return form->findChild<T *>(name); }
    int col(const char *header) const
    {
        for (int c = 0; c < form->GridModel()->columnCount(); ++c)
            if (form->GridModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == QString::fromUtf8(header))
                return c;
        return -1;
    }
    void tickAll() { form->TickAll(); }
    // Loads a file through the controller (or reader) button: taken when the button's
    // field names it afterwards.
    bool load(const QString &path, bool readers = false)
    {
        nextFile = path;
        child<QPushButton>(readers ? "RzBitBtn7" : "RzBitBtn5")->click();
        return child<QLineEdit>(readers ? "RzEdit1" : "RzEdit5")->text() == QFileInfo(path).fileName();
    }
    // The message of the box a refused file brings.
    QString refusal(const QString &path)
    {
        nextFile = path;
        auto box = AnswerNextDialog("OK");
        child<QPushButton>("RzBitBtn5")->click();
        return box->seen ? box->message : QStringLiteral("(no box)");
    }
    // Presses a flashing command and answers its plan with button, recording what it showed.
    // Reader flashing first tells which controllers it works for (answered "OK").
    PlanSeen pressAndAnswer(const char *command, const QString &button, bool readers = false)
    {
        auto seen = std::make_shared<PlanSeen>();
        auto answered = std::make_shared<std::shared_ptr<DialogSeen>>();
        const auto answerPlan = [seen, button] { return AnswerNextDialog(button, [seen](QDialog *d) {
            seen->seen = d->objectName() == "FlashPlanDialog";
            if (auto *tree = d->findChild<QTreeView *>("PlanTree"))
                for (const auto &[verdict, rows] : PlanGroupsShown(tree))
                    seen->groups[verdict] = rows.rows;
            if (auto *s = d->findChild<QLabel *>("PlanSummary"))
                seen->summary = s->text();
            if (auto *q = d->findChild<QLabel *>("Message"))
                seen->question = q->text();
            auto *no = d->findChild<QPushButton *>("No");
            seen->noIsDefault = no && no->isDefault();
            seen->hasYes = d->findChild<QPushButton *>("Yes") != nullptr;
        }); };
        if (readers)
            AnswerNextDialog("OK", [answered, answerPlan](QDialog *) { *answered = answerPlan(); });
        else
            *answered = answerPlan();
        child<QPushButton>(command)->click();
        EXPECT_TRUE(WaitUntil([&] { return *answered && (*answered)->seen && !form->Busy(); }, 30000)) << "no plan asked";
        return *seen;
    }
    bool workersEnded() { return WaitUntil([this] { return !form->Flashing(); }, 60000); }
    // The image each controller of the converter last took ("kd12", "kd22"; empty: none), by bus.
    std::map<int, QString> taken()
    {
        std::map<int, QString> out;
        for (const QJsonValue &c : sim.device(0).value("controllers").toArray()) {
            const QJsonObject o = c.toObject();
            const QString image = o.value("firmware").toObject().value("image").toString();
            out[o.value("bus").toInt()] = image.isEmpty()             ? QString()
                                          : image == hex(kd12File) ? QStringLiteral("kd12")
                                          : image == hex(kd22File) ? QStringLiteral("kd22")
                                                                   : QStringLiteral("other");
        }
        return out;
    }
    // The kinds of CAN datagram the whole site received, "class.command".
    QStringList commandsReceived()
    {
        QStringList kinds;
        for (int d = 0; d < 2; ++d)
            kinds << sim.device(d).value("cmdCounts").toObject().keys();
        return kinds;
    }
    QString hex(const QByteArray &file) const { return QString::fromLatin1(file.mid(4).toHex()); }
    QString cell(const char *header, int row) const { return form->Cell(col(header), row); }

    bool kd12Refuses = false;  // the KD-12 at bus 1 refuses its image
    SimSiteRunner sim;
    QTemporaryDir config;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    QString nextFile;
    const QString conv = SimAddress(5);
    const QString lan = SimAddress(6);
    std::map<QString, int> rowOfBus;  // "1".."9", "1+" for the LAN controller
    const QByteArray kd12File = QByteArray("HEAD") + bytes(300, 3);
    const QByteArray kd22File = QByteArray("HEAD") + bytes(200, 11);
    const QByteArray readerFile = bytes(64, 5);
    QJsonArray images;
    QString bundle;
};

}  // namespace

// A site-sized plan whose verdicts alternate: the dialog groups the entries by verdict in
// a fixed order, each group in plan order with its count, folds only a long list of
// skipped ones, and asks with "Нет" as the default.
TEST(FlashPlanDialog, ASiteSizedPlanIsShownGroupedByVerdictInPlanOrderWithItsCounts)
{
    // Entry i of n: its verdict from pattern[i % pattern.size()].
    const auto planOf = [](int n, const std::vector<TPlanVerdict> &pattern, int chan) {
        QList<TPlanEntry> plan;
        for (int i = 0; i < n; ++i) {
            TPlanEntry e{.Target = TTarget{TIpv4{0x7F010000u + uint32_t(i / 30)}, uint8_t(i % 30 + 1)}, .Chan = chan,
                         .Verdict = pattern[size_t(i) % pattern.size()]};
            if (e.Verdict != TPlanVerdict::NoAnswer && e.Verdict != TPlanVerdict::Absent) {
                e.Model = QStringLiteral("KD-12");
                e.Before = QStringLiteral("2.15");
            }
            if (e.Verdict == TPlanVerdict::Flash || e.Verdict == TPlanVerdict::Skip)
                e.Image = TPlanImage{QStringLiteral("kd12.bin"), QByteArray("HEAD"), QStringLiteral("2.16")};
            plan << e;
        }
        return plan;
    };
    using V = TPlanVerdict;
    const struct {
        const char *name;
        QList<TPlanEntry> plan;
        bool readers;
        QString header;
        QStringList groups;  // "verdict: caption, folded or not"
        QString question;
        bool yes;
        QString no;
    } cases[] = {
        {"3000 controllers",
         planOf(3000, {V::NoAnswer, V::Flash, V::Skip, V::Flash, V::Unfit, V::Flash}, -1), false, "Контроллер",
         {"flash: Прошить (1500), open", "skip: Пропустить (500), folded", "unfit: Не подходит (500), open",
          "no-answer: Нет ответа (500), open"},
         "Прошить 1500 контроллеров?", true, "Нет"},
        {"few skipped stay open", planOf(40, {V::Skip, V::Flash}, -1), false, "Контроллер",
         {"flash: Прошить (20), open", "skip: Пропустить (20), open"}, "Прошить 20 контроллеров?", true, "Нет"},
        {"nothing to flash", planOf(3, {V::Skip, V::NoAnswer, V::Unfit}, -1), false, "Контроллер",
         {"skip: Пропустить (1), open", "unfit: Не подходит (1), open", "no-answer: Нет ответа (1), open"},
         "Прошивать нечего.", false, "Закрыть"},
        {"readers", planOf(4, {V::Absent, V::Flash}, 1), true, "Считыватель",
         {"flash: Прошить (2), open", "absent: Нет считывателя (2), open"}, "Прошить 2 считывателей?", true, "Нет"},
    };
    for (const auto &c : cases) {
        TFlashPlanDialog dialog(c.plan, c.readers);
        dialog.show();
        auto *tree = dialog.findChild<QTreeView *>("PlanTree");
        ASSERT_TRUE(tree) << c.name;
        EXPECT_EQ(tree->model()->headerData(0, Qt::Horizontal).toString(), c.header) << c.name;
        QStringList groups;
        qsizetype rows = 0;
        for (const auto &[verdict, shown] : PlanGroupsShown(tree)) {
            groups << verdict + ": " + shown.caption + (shown.expanded ? ", open" : ", folded");
            // Every entry of that verdict, in the plan's order.
            QStringList expected;
            for (const TPlanEntry &e : c.plan)
                if (PlanVerdictName(e.Verdict) == verdict)
                    expected << PlanTargetText(e) + ": " + (e.Model.isEmpty() ? PlanText(e) : e.Model + ": " + PlanText(e));
            EXPECT_EQ(shown.rows, expected) << c.name << " " << verdict.toStdString();
            rows += shown.rows.size();
        }
        EXPECT_EQ(groups, c.groups) << c.name;
        EXPECT_EQ(rows, c.plan.size()) << c.name;
        EXPECT_EQ(dialog.findChild<QLabel *>("PlanSummary")->text(), PlanSummaryText(PlanTallyOf(c.plan))) << c.name;
        EXPECT_EQ(dialog.findChild<QLabel *>("Message")->text(), c.question) << c.name;
        EXPECT_EQ(dialog.findChild<QPushButton *>("Yes") != nullptr, c.yes) << c.name;
        auto *no = dialog.findChild<QPushButton *>("No");
        ASSERT_TRUE(no) << c.name;
        EXPECT_EQ(no->text(), c.no) << c.name;
        EXPECT_TRUE(no->isDefault()) << c.name;
    }
}

TEST_F(ConsoleFlashPlan, AManifestIsShownWhenLoadedAndARefusedOneLoadsNothing)
{
    ASSERT_TRUE(load(file("old.bin", kd12File)));
    EXPECT_EQ(child<QLineEdit>("RzEdit5")->text(), "old.bin");
    EXPECT_FALSE(child<QCheckBox>("CheckOnlyOutdated")->isChecked());

    QJsonObject wrongDigest = images.at(0).toObject();
    wrongDigest["sha256"] = QString(64, '0');
    QJsonObject missing = images.at(1).toObject();
    missing["file"] = "gone.bin";
    QJsonObject twice = images.at(1).toObject();
    twice["models"] = QJsonArray{"KD-13"};
    const struct {
        const char *name;
        QString path;
        const char *why;  // within the message, which names the entry
    } refused[] = {
        {"digest differs", manifest("a.zvfw.json", {wrongDigest}), "образ 1 (kd12.bin): SHA-256 файла "},
        {"image missing", manifest("b.zvfw.json", {images.at(0), missing}), "образ 2 (gone.bin): файл не найден"},
        {"model twice", manifest("c.zvfw.json", {images.at(0), twice}), "модель \"KD-13\" уже названа в образе 1"},
        {"not the form", file("d.zvfw.json", "{\"image\": []}"), "нет списка \"images\""},
        {"no image of the kind", manifest("e.zvfw.json", {images.at(2)}), "нет образа для контроллеров"},
    };
    for (const auto &c : refused) {
        const QString message = refusal(c.path);
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.why))) << c.name << ": " << message.toStdString();
        // Nothing of it loaded: the file before stays, and flashing would still use it.
        EXPECT_EQ(child<QLineEdit>("RzEdit5")->text(), "old.bin") << c.name;
        EXPECT_FALSE(form->FBundleCntr) << c.name;
        ASSERT_TRUE(form->Ms_Cntr) << c.name;
    }

    // A good one: its name, each image's models and version, only-outdated on.
    ASSERT_TRUE(load(bundle));
    EXPECT_EQ(child<QLineEdit>("RzEdit5")->text(), "site.zvfw.json");
    EXPECT_EQ(child<QLineEdit>("RzEdit6")->text(), "KD-12, KD-13 → 2.16; KD-22 → 3.1");
    EXPECT_TRUE(child<QLineEdit>("RzEdit6")->toolTip().contains("kd22.bin: KD-22 → 3.1"));
    EXPECT_TRUE(child<QCheckBox>("CheckOnlyOutdated")->isChecked());
    EXPECT_FALSE(child<QLineEdit>("EditExpectVersion")->isEnabled());
    EXPECT_FALSE(form->Ms_Cntr);
    // The reader button takes the reader images of the same manifest.
    ASSERT_TRUE(load(bundle, true));
    EXPECT_EQ(child<QLineEdit>("RzEdit2")->text(), "RD-B2, RD-A1 → 3.6");

    // A bare file again works as before: the bundle goes.
    ASSERT_TRUE(load(file("new.bin", kd22File)));
    EXPECT_FALSE(form->FBundleCntr);
    EXPECT_TRUE(child<QLineEdit>("EditExpectVersion")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("CheckOnlyOutdated")->isChecked());
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
}

TEST_F(ConsoleFlashPlan, ThePlanIsShownFirstAndNoSendsNothingButInformationQueries)
{
    ASSERT_TRUE(load(bundle));
    tickAll();
    const PlanSeen plan = pressAndAnswer("RzBitBtn2", "No");
    ASSERT_TRUE(plan.seen);
    const QString c = conv;
    EXPECT_EQ(plan.groups.at("flash"),
              (QStringList{c + "=1: KD-12: прошить: 2.15 → 2.16",
                           c + "=4: KD-22: прошить: 3.0 → 3.1"}));
    EXPECT_EQ(plan.groups.at("skip").size(), 2);  // KD-13 and the LAN controller, current
    EXPECT_EQ(plan.groups.at("unfit"), QStringList{c + "=3: KD-15: не подходит: модель KD-15"});
    EXPECT_EQ(plan.groups.at("no-answer"), QStringList{c + "=9: нет ответа"});
    EXPECT_EQ(plan.summary, "План: прошить 2, пропустить 2, не подходит 1, нет ответа 1");
    EXPECT_EQ(plan.question, "Прошить 2 контроллеров?");
    EXPECT_TRUE(plan.noIsDefault);

    // Version and type queries only: no boot, data or reboot datagram, no image, no status.
    for (const QString &kind : commandsReceived())
        EXPECT_TRUE(kind == "6.3" || kind == "6.4") << kind.toStdString();
    for (const auto &[bus, image] : taken())
        EXPECT_TRUE(image.isEmpty()) << bus;
    EXPECT_EQ(form->RunningWorkers(), 0);
    for (int row = 1; row < form->RowCount(); ++row) {
        EXPECT_EQ(cell("Прошивка", row), "") << row;
        EXPECT_TRUE(form->RowTicked(row)) << row;
    }
}

TEST_F(ConsoleFlashPlan, AStopWhileThePlanIsMadeAsksNothingAndSendsNothing)
{
    ASSERT_TRUE(load(bundle));
    tickAll();
    bool asked = false;
    QTimer watch;  // a question, had one come, is seen and refused
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            asked = true;
            d->reject();
        }
    });
    watch.start(5);
    child<QPushButton>("RzBitBtn2")->click();
    child<QToolButton>("RzToolButton1")->click();
    ASSERT_TRUE(AwaitCommand(*form));
    watch.stop();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(form->findChild<QPlainTextEdit *>("Memo1")->toPlainText().contains("Прервано: план не составлен, ничего не прошито"));
    for (const QString &kind : commandsReceived())
        EXPECT_TRUE(kind == "6.3" || kind == "6.4") << kind.toStdString();
    EXPECT_FALSE(form->Flashing());
}

TEST_F(ConsoleFlashPlan, YesFlashesExactlyThePlannedControllersEachWithTheImageOfItsModel)
{
    const struct {
        const char *name;
        bool onlyOutdated;
        std::map<int, QString> taken;  // by bus, after the run
    } cases[] = {
        // The current KD-13 is left alone; the unfit KD-15 never gets an image.
        {"only outdated", true, {{1, "kd12"}, {2, ""}, {3, ""}, {4, "kd22"}}},
        {"all that fit", false, {{1, "kd12"}, {2, "kd12"}, {3, ""}, {4, "kd22"}}},
    };
    for (const auto &c : cases) {
        sim.stop();
        SetUp();
        ASSERT_TRUE(load(bundle));
        child<QCheckBox>("CheckOnlyOutdated")->setChecked(c.onlyOutdated);
        tickAll();
        const PlanSeen plan = pressAndAnswer("RzBitBtn2", "Yes");
        ASSERT_TRUE(plan.seen) << c.name;
        ASSERT_TRUE(workersEnded()) << c.name;
        EXPECT_EQ(taken(), c.taken) << c.name;
        EXPECT_EQ(cell("Прошивка", rowOfBus["1"]), "Проверено: версия 2.16") << c.name;
        EXPECT_EQ(cell("Прошивка", rowOfBus["4"]), "Проверено: версия 3.1") << c.name;
        EXPECT_EQ(sim.device(1).value("controllers").toArray().at(0).toObject().value("firmware").toObject().value("images").toInt(),
                  c.onlyOutdated ? 0 : 1)
            << c.name;
    }

    // The report shows the campaign (the last case: every fitting one flashed): its plan, and
    // each controller by model with its versions.
    form->FProgramDir = dir.path();
    form->FOpenReport = [](const QString &) { return true; };
    ASSERT_TRUE(form->SaveReport());
    QFile report(dir.filePath("ControllerConfigLog.html"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(html.contains("<p>План: прошить 4, пропустить 0, не подходит 1, нет ответа 1</p>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<tr><td>KD-12</td><td>" + conv + "=1</td><td>2.15 → 2.16</td><td>1</td><td>Проверено: версия 2.16</td></tr>"));
    EXPECT_TRUE(html.contains("<tr><td>KD-22</td><td>" + conv + "=4</td><td>3.0 → 3.1</td><td>1</td><td>Проверено: версия 3.1</td></tr>"));
}

TEST_F(ConsoleFlashPlan, ReadersWithAManifestArePlannedToAndOnlyTheOutdatedOneIsFlashed)
{
    ASSERT_TRUE(load(bundle, true));
    child<QCheckBox>("RzCheckBox3")->setChecked(true);  // an empty channel as well
    form->TickAll();
    const PlanSeen no = pressAndAnswer("RzBitBtn8", "No", true);
    ASSERT_TRUE(no.seen);
    EXPECT_EQ(no.groups.at("flash"), QStringList{lan + "=1, канал 1: RD-B2: прошить: 3.5 → 3.6"});
    EXPECT_EQ(no.groups.at("skip"), QStringList{lan + "=1, канал 2: RD-A1: пропустить: уже 3.6"});
    EXPECT_EQ(no.groups.at("absent").size(), 1);
    EXPECT_EQ(no.question, "Прошить 1 считывателей?");
    EXPECT_TRUE(no.noIsDefault);
    const auto flashes = [this](int chan) {
        return sim.device(1).value("readers").toArray().at(chan).toObject().value("flashes").toInt();
    };
    const auto bootRequests = [this](int chan) {
        return sim.device(1).value("readers").toArray().at(chan).toObject().value("bootRequests").toInt();
    };
    EXPECT_EQ(bootRequests(0) + bootRequests(1), 0);

    const PlanSeen yes = pressAndAnswer("RzBitBtn8", "Yes", true);
    ASSERT_TRUE(yes.seen);
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(flashes(0), 1);
    EXPECT_EQ(bootRequests(1), 0);
    EXPECT_TRUE(cell("Канал RBus1", rowOfBus["1+"]).startsWith("Проверено: ")) << cell("Канал RBus1", rowOfBus["1+"]).toStdString();
    EXPECT_EQ(cell("Канал RBus2", rowOfBus["1+"]), "пропустить: уже 3.6");
}

TEST_F(ConsoleFlashPlan, ACanaryThatFailsOrAThresholdReachedLeavesTheRestNotStarted)
{
    // The KD-12 (bus 1) refuses its image; the KD-22 (bus 4) has an image of its own, so it
    // comes in a later run.
    const struct {
        const char *name;
        int canary, maxFail;
        QString kd22;  // its row at the end
    } cases[] = {
        {"canary", 1, 0, "Не начато: пробная прошивка не удалась"},
        {"threshold", 0, 1, "Не начато: порог ошибок"},
        {"neither", 0, 0, "Проверено: версия 3.1"},
    };
    for (const auto &c : cases) {
        sim.stop();
        kd12Refuses = true;
        SetUp();
        ASSERT_TRUE(load(bundle));
        EXPECT_EQ(child<QSpinBox>("SpinRetries")->value(), 1);
        child<QSpinBox>("SpinCanary")->setValue(c.canary);
        child<QSpinBox>("SpinMaxFail")->setValue(c.maxFail);
        form->TickAll();
        ASSERT_TRUE(pressAndAnswer("RzBitBtn2", "Yes").seen) << c.name;
        ASSERT_TRUE(workersEnded()) << c.name;
        EXPECT_EQ(cell("Прошивка", rowOfBus["1"]), "Завершено c ошибкой") << c.name;
        EXPECT_EQ(cell("Прошивка", rowOfBus["4"]), c.kd22) << c.name;
        EXPECT_EQ(taken().at(4), c.kd22.startsWith("Проверено") ? "kd22" : "") << c.name;
        // What never started stays ticked for the next press.
        EXPECT_EQ(form->RowTicked(rowOfBus["4"]), !c.kd22.startsWith("Проверено")) << c.name;
        // The refused controller is not tried again: its refusal is an answer.
        EXPECT_EQ(sim.device(0).value("controllers").toArray().at(0).toObject().value("firmware").toObject().value("statusSent").toArray().size(), 1)
            << c.name;
    }
}

TEST_F(ConsoleFlashPlan, AMixedSiteIsUpdatedFromOneBundleWithOnePressAsPlanned)
{
    // The site zvcli's campaign test updates with one command: behind m a KD-12 going to
    // 2.16, a KD-12 that keeps its old firmware, a KD-13 already at 2.16 and a KD-13 silent
    // after its image; behind l, which loses 2 % of what it receives, a KD-22 whose last
    // answer of the image is lost.
    sim.stop();
    const QString m = SimAddress(7), l = SimAddress(8);
    ASSERT_TRUE(sim.start(MixedCampaignSite(m, l)));
    const QStringList targets{m + "=1", m + "=2", m + "=3", m + "=4", l + "=1"};
    TControllerDict T;
    for (const QString &t : targets) {
        TControllerData r;
        r.Ip = TIpv4::Parse(t.section('=', 0, 0));
        r.BusAdr = static_cast<uint8_t>(t.section('=', 1).toInt());
        T[t] = r;
    }
    form->FillGrid(T);
    std::map<QString, int> rowOf;
    for (int row = 1; row < form->RowCount(); ++row)
        rowOf[cell("IP контр.", row) + '=' + cell("Адр. контр.", row)] = row;
    form->FVerifyTimeOutMs = 2000;
    form->FFwEndTimeOutMs = 2000;

    ASSERT_TRUE(load(bundle));
    EXPECT_TRUE(child<QCheckBox>("CheckOnlyOutdated")->isChecked());
    form->TickAll();
    const PlanSeen plan = pressAndAnswer("RzBitBtn2", "Yes");
    ASSERT_TRUE(plan.seen);
    EXPECT_EQ(plan.groups.at("flash"), (QStringList{m + "=1: KD-12: прошить: 2.15 → 2.16", m + "=2: KD-12: прошить: 2.15 → 2.16",
                                                    m + "=4: KD-13: прошить: 2.15 → 2.16", l + "=1: KD-22: прошить: 3.0 → 3.1"}));
    EXPECT_EQ(plan.groups.at("skip"), QStringList{m + "=3: KD-13: пропустить: уже 2.16"});
    EXPECT_EQ(plan.question, "Прошить 4 контроллеров?");
    ASSERT_TRUE(WaitUntil([this] { return !form->Flashing(); }, 120000));

    // What happened is what the plan said, with the one that kept its firmware a failure and
    // the lossy one through its retry.
    EXPECT_EQ(cell("Прошивка", rowOf[m + "=1"]), "Проверено: версия 2.16");
    EXPECT_EQ(cell("Прошивка", rowOf[m + "=2"]), "Версия 2.15 вместо 2.16");
    EXPECT_EQ(cell("Прошивка", rowOf[m + "=3"]), "пропустить: уже 2.16");
    EXPECT_EQ(cell("Прошивка", rowOf[m + "=4"]), "Нет ответа");
    EXPECT_EQ(cell("Прошивка", rowOf[l + "=1"]), "Проверено: версия 3.1");
    const auto firmware = [this](int device, int index) {
        return sim.device(device).value("controllers").toArray().at(index).toObject().value("firmware").toObject();
    };
    EXPECT_EQ(firmware(0, 2).value("endBlocks").toInt(), 0);
    EXPECT_EQ(firmware(1, 0).value("images").toInt(), 1);
    EXPECT_EQ(firmware(1, 0).value("image").toString(), hex(kd22File));

    // The journal tells each step, attempt by attempt, as zvcli's does.
    int summaries = 0;
    std::map<QString, QStringList> steps = JournalFlashSteps(form->FJournalPath, &summaries);
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(steps[m + "=1"], (QStringList{"1:started", "1:ok"}));
    EXPECT_EQ(steps[m + "=2"], (QStringList{"1:started", "1:failed"}));
    EXPECT_EQ(steps[m + "=3"], QStringList{"0:skipped"});
    EXPECT_EQ(steps[m + "=4"], (QStringList{"1:started", "1:no-answer", "2:started", "2:no-answer"}));
    EXPECT_EQ(steps[l + "=1"], (QStringList{"1:started", "1:no-answer", "2:ok"}));
}
