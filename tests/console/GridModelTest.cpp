// The grid's model without the window: its column table, the operator's sort and
// the index that takes status lines to their rows.
#include "ConsoleTestSupport.h"
#include "GridModel.h"
#include "InventoryCsv.h"
#include "InventoryFields.h"
#include "Names.h"

#include <QJsonObject>

#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// A bus text that ParseBusAddress rejects becomes 0 here, and the index tests show that a row with
// bus 0 is no target. Every record gets firmware "2.15".
TControllerData controller(const QString &ip, const QString &bus, const QString &sid)
{
    TControllerData d;
    d.Ip = TIpv4::Parse(ip);
    d.BusAdr = ParseBusAddress(bus).value_or(0);
    d.Sid = TSerial::Parse(sid);
    d.Fw = "2.15";
    return d;
}

// The row of a target given as texts, read by the one rule first as any edge reads them.
int rowOf(const TGridModel &m, const QString &ip, const QString &bus)
{
    // Parse returns nothing for bus texts such as "+6" or "261", so those give -1 without asking
    // the model.
    const std::optional<TTarget> t = TTarget::Parse(ip + u'=' + bus);
    return t ? m.RowOf(*t) : -1;
}

// The texts of one column from the top down.
QStringList column(const TGridModel &m, int col)
{
    QStringList out;
    for (int row = 0; row < m.Rows(); ++row)
        out << m.Text(row, col);
    return out;
}

}  // namespace

TEST(GridNaturalCompare, DigitsCompareByValueOtherCharactersWithoutCase)
{
    const struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"10.0.0.9", "10.0.0.10", -1}, {"10.0.1.2", "10.0.0.200", 1}, {"05", "5", 0},     {"007", "8", -1},
        {"2.5", "2.15", -1},           {"40%", "100%", -1},            {"", "0", -1},       {"a", "a1", -1},
        {"abc", "ABD", -1},            {"К4", "к4", 0},                {"Дверь", "Лифт", -1}, {"00-03-ff", "00-03-FF", 0},
        {"x10y", "x9z", 1},            {"0", "00", 0},
    };
    for (const auto &c : cases) {
        const int got = NaturalCompare(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // (got > 0) - (got < 0) folds any int into -1, 0 or 1. Checking the reversed call against
        // -sign tests antisymmetry as well.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " / " << c.b;
        const int back = NaturalCompare(QString::fromUtf8(c.b), QString::fromUtf8(c.a));
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
    }
}

// Every field listed for a tab, with or without keys, must resolve to a grid column. The grid's
// CSV reads each field through that column.
TEST(GridColumnTable, EveryInventoryFieldOfATabHasItsColumn)
{
    // The grid's CSV takes each inventory field from the column the column table names.
    TGridModel m;
    const std::pair<TGridMode, TInventoryKind> tabs[] = {{TGridMode::Settings, TInventoryKind::LanDevices},
                                                          {TGridMode::Firmware, TInventoryKind::Controllers}};
    for (const auto &[mode, kind] : tabs) {
        for (const bool keys : {false, true}) {
            m.SetColumns(mode, keys);
            for (const QString &name : InventoryColumns(kind, keys))
                EXPECT_GE(m.ColumnOfRecord(name), 0) << name.toStdString() << " mode " << int(mode);
        }
    }
    // The firmware set without keys has no KeyCount or Mask column (both are -1). It pins the
    // checkbox at column 0 and RBus3 at column 11.
    m.SetColumns(TGridMode::Firmware, false);
    EXPECT_EQ(m.ColumnOfRecord("Nkey"), -1);
    EXPECT_EQ(m.Cols().KeyCount, -1);
    EXPECT_EQ(m.Cols().Mask, -1);
    EXPECT_EQ(m.Cols().checkbox, 0);
    EXPECT_EQ(m.Cols().RBus3, 11);
}

TEST(InventoryFieldTable, GridCsvAndJsonAgreeColumnForColumnOnTheSameRecords)
{
    // A LAN-side controller with a known model, another one whose hardware code names none,
    // and a record with texts a CSV must quote or guard.
    TControllerData lanSide = controller("10.0.0.2", "1", "00-03-FF-1A-2B-3C");
    // The LAN-side record with hardware code "2" names a model. Its name contains a semicolon,
    // which a CSV must quote.
    lanSide.IsConv = true;
    lanSide.Hw = "2";
    lanSide.TypeAp = "Турникет";
    lanSide.ContrName = "Вход; главный";
    lanSide.Nkey = 70000;
    lanSide.Lan->MASK = TIpv4::Parse("255.255.255.0");
    lanSide.Lan->GW = TIpv4::Parse("10.0.0.1");
    lanSide.Lan->Adapter = TAdapter{"10.0.0.100", "10.0.0.2"};
    TControllerData behind = controller("10.0.0.2", "7", "00-03-FF-00-00-44");
    // Hardware code "250" names no model. The leading '=' in the name is the text a CSV must
    // guard.
    behind.Hw = "250";
    behind.ContrName = "=SUM(A1)";
    TControllerDict dict{{"a", lanSide}, {"b", behind}};

    TGridModel m;
    const std::pair<TGridMode, TInventoryKind> tabs[] = {{TGridMode::Settings, TInventoryKind::LanDevices},
                                                          {TGridMode::Firmware, TInventoryKind::Controllers}};
    for (const auto &[mode, kind] : tabs) {
        m.SetColumns(mode, true);
        m.Fill(dict);
        ASSERT_EQ(m.Rows(), 2);
        for (int row = 0; row < m.Rows(); ++row) {
            const TControllerData &rec = m.Row(row).Rec;
            const QJsonObject json = InventoryJson(rec);
            for (const QString &key : InventoryColumns(kind, true)) {
                SCOPED_TRACE(key.toStdString() + " row " + std::to_string(row));
                const TInventoryField *field = InventoryField(key);
                ASSERT_NE(field, nullptr);
                const int col = m.ColumnOfRecord(key);
                ASSERT_GE(col, 0);
                const QString grid = m.Text(row, col);
                const QString csv = InventoryValue(rec, key);
                // Flag fields render three ways: "+" or empty in the grid, "true" or "false" in
                // the CSV, and a JSON bool.
                if (field->Kind == TFieldKind::Flag) {
                    EXPECT_EQ(grid, rec.IsConv ? "+" : "");
                    EXPECT_EQ(csv, rec.IsConv ? "true" : "false");
                    EXPECT_EQ(json.value(key).toBool(), rec.IsConv);
                    continue;
                }
                // For every other field, the grid text equals the CSV value. Fields flagged
                // FieldJson also carry that same text in JSON.
                EXPECT_EQ(grid, csv);
                if (field->Flags & FieldJson)
                    EXPECT_EQ(json.value(key).toString(), csv);
                else
                    EXPECT_FALSE(json.contains(key));  // reader channels are no record field
            }
        }
    }
    // The renderings a person reads, pinned once.
    m.SetColumns(TGridMode::Firmware, true);
    m.Fill(dict);
    EXPECT_EQ(m.Text(0, m.ColumnOfRecord("Model")), HwToModel("2"));
    EXPECT_FALSE(HwToModel("2").isEmpty());
    // An unknown hardware code renders as an empty model, not as the code itself.
    EXPECT_EQ(m.Text(1, m.ColumnOfRecord("Model")), "");
    EXPECT_EQ(m.Text(0, m.ColumnOfRecord("Nkey")), "70000");
    // The adapter renders as its two addresses joined by a backslash.
    EXPECT_EQ(InventoryValue(lanSide, "Adapter"), "10.0.0.100\\10.0.0.2");
    const QByteArray doc = CsvDocument({"ContrName"}, {{InventoryValue(lanSide, "ContrName")}, {InventoryValue(behind, "ContrName")}});
    // The document starts with a UTF-8 BOM and ends lines with CRLF. The value containing ';' is
    // wrapped in quotes, and the value starting with '=' gets a leading apostrophe.
    EXPECT_EQ(doc, QByteArray("\xEF\xBB\xBF") + QString("ContrName\r\n\"Вход; главный\"\r\n'=SUM(A1)\r\n").toUtf8());
}

TEST(InventoryFieldTable, GridCaptionsAreTheFieldsCaptionsUnlessAColumnHasItsOwn)
{
    TGridModel m;
    for (const TGridMode mode : {TGridMode::Settings, TGridMode::Firmware}) {
        m.SetColumns(mode, true);
        for (int col = 0; col < m.columnCount(); ++col) {
            const TGridColumn &c = m.Column(col);
            const QString header = m.headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
            EXPECT_EQ(header, m.Header(col));
            // A column without its own header takes the caption of the inventory field it shows.
            if (!c.header) {
                EXPECT_EQ(header, QString::fromUtf8(InventoryField(QLatin1String(c.record))->Header));
            }
        }
    }
    // The captions files and tests know.
    m.SetColumns(TGridMode::Firmware, true);
    EXPECT_EQ(m.Header(m.ColumnOfRecord("BusAdr")), "Адр. контр.");
    EXPECT_EQ(m.Header(m.ColumnOfRecord("Fw")), "Прошивка");
    m.SetColumns(TGridMode::Settings, false);
    // The same Fw field carries a different caption in the settings set without keys than in the
    // firmware set.
    EXPECT_EQ(m.Header(m.ColumnOfRecord("Fw")), "Прошивка контроллера");
    EXPECT_EQ(m.Header(m.ColumnOfRecord("Ip")), "IP контр.");
}

TEST(GridModelSort, RowsMoveWholeAndTheIndexAndTheCurrentCellFollowThem)
{
    TGridModel m;
    m.SetColumns(TGridMode::Firmware, false);
    const TGridCols &c = m.Cols();
    m.Fill({{"1", controller("10.0.0.10", "2", "00-03-FF-00-00-0A")},
            {"2", controller("10.0.0.9", "12", "00-03-FF-00-00-0B")},
            {"3", controller("10.0.0.9", "05", "00-03-FF-00-00-0C")},
            {"4", controller("10.0.0.10", "1", "00-03-FF-00-00-0D")}});
    m.SetTicked(1, true);
    m.SetStatus(3, -1, "40%");
    m.SetStatus(3, 2, "ok");
    const QPersistentModelIndex current = m.index(3, c.IpConv);  // where the view's cursor is

    m.sort(c.IpConv, Qt::AscendingOrder);  // addresses by value, equal ones in the dictionary's order
    EXPECT_EQ(column(m, c.Sn), (QStringList{"00-03-FF-00-00-0B", "00-03-FF-00-00-0C", "00-03-FF-00-00-0A", "00-03-FF-00-00-0D"}));
    EXPECT_TRUE(m.Ticked(0));
    EXPECT_EQ(m.TickedRows(), QList<int>{0});
    EXPECT_EQ(m.Text(3, c.FwVers), "40%");
    EXPECT_EQ(m.Text(3, c.RBus3), "ok");
    // The persistent index sits on ...0D's row, which lands at row 3 in each of the orders below
    // as well.
    EXPECT_EQ(current.row(), 3);

    // controller() stored "05" as the number 5, so the cell shows "5" and sorts as 5.
    m.sort(c.BusAdrContr, Qt::DescendingOrder);  // "05" was read as 5
    EXPECT_EQ(column(m, c.BusAdrContr), (QStringList{"12", "5", "2", "1"}));
    EXPECT_EQ(current.row(), 3);
    // Targets reach the rows where they are now, bus addresses however written.
    const std::tuple<const char *, const char *, const char *> routes[] = {
        {"10.0.0.9", "12", "00-03-FF-00-00-0B"}, {"10.0.0.9", "5", "00-03-FF-00-00-0C"}, {"10.0.0.9", "005", "00-03-FF-00-00-0C"}, {"10.0.0.10", "2", "00-03-FF-00-00-0A"}};
    for (const auto &[ip, bus, sid] : routes) {
        const int row = rowOf(m, ip, bus);
        ASSERT_GE(row, 0) << ip << "=" << bus;
        EXPECT_EQ(m.Text(row, c.Sn), sid) << ip << "=" << bus;
    }
    EXPECT_EQ(rowOf(m, "10.0.0.9", "5"), 1);
    EXPECT_EQ(rowOf(m, "10.0.0.11", "2"), -1);

    // ...0B is the only ticked row, so it comes first.
    m.sort(c.checkbox, Qt::AscendingOrder);  // ticked rows first
    EXPECT_EQ(m.Text(0, c.Sn), "00-03-FF-00-00-0B");
    // Sorting by column -1 restores the order in which Fill received the dictionary.
    m.sort(-1, Qt::AscendingOrder);  // back to the dictionary's order
    EXPECT_EQ(column(m, c.Sn), (QStringList{"00-03-FF-00-00-0A", "00-03-FF-00-00-0B", "00-03-FF-00-00-0C", "00-03-FF-00-00-0D"}));
    EXPECT_EQ(current.row(), 3);

    // A new column set starts unsorted; the settings tab has no targets.
    m.sort(c.Sn, Qt::DescendingOrder);
    // The earlier descending sort by serial does not survive SetColumns, so Fill gives the
    // dictionary's order again.
    m.SetColumns(TGridMode::Settings, false);
    m.Fill({{"1", controller("10.0.0.10", "2", "00-03-FF-00-00-0A")}, {"2", controller("10.0.0.9", "12", "00-03-FF-00-00-0B")}});
    EXPECT_EQ(column(m, m.Cols().Sn), (QStringList{"00-03-FF-00-00-0A", "00-03-FF-00-00-0B"}));
    EXPECT_EQ(rowOf(m, "10.0.0.10", "2"), -1);
}

TEST(GridModelIndex, RowsAreFoundByTargetAndARowWithoutABusAddressIsNone)
{
    TGridModel m;
    m.SetColumns(TGridMode::Firmware, false);
    m.Fill({{"1", controller("10.0.0.5", "05", "A")},
            {"2", controller("10.0.0.5", "+6", "B")},
            {"3", controller("10.0.0.5", "0", "C")},
            {"4", controller("10.0.0.6", "5", "D")},
            {"5", controller("10.0.0.5", "5", "E")},  // the same target as row 0: the upper row wins
            {"6", controller("10.0.0.256", "7", "F")},
            {"7", controller("", "7", "G")}});
    EXPECT_EQ(m.RowOf(TTarget{*TIpv4::Parse("10.0.0.5"), 5}), 0);
    EXPECT_EQ(m.RowOf(TTarget{*TIpv4::Parse("10.0.0.5"), 5, true}), 0);  // the LAN side does not make another controller
    EXPECT_EQ(m.RowOf(TTarget{*TIpv4::Parse("10.0.0.6"), 5}), 3);
    // "+6" was read as no bus address (0), so nothing answers bus 6.
    EXPECT_EQ(m.RowOf(TTarget{*TIpv4::Parse("10.0.0.5"), 6}), -1);
    // Bus 0 is never a target, although rows 1 and 2 hold it.
    EXPECT_EQ(m.RowOf(TTarget{*TIpv4::Parse("10.0.0.5"), 0}), -1);
    EXPECT_EQ(rowOf(m, "10.0.0.5", "+6"), -1);
    EXPECT_EQ(rowOf(m, "10.0.0.5", "261"), -1);  // never cut to a byte (261 & 0xFF = 5)
    // A row whose address is none is no target either: no command can reach it.
    EXPECT_FALSE(m.Target(5));
    EXPECT_FALSE(m.Target(6));
    EXPECT_EQ(rowOf(m, "10.0.0.256", "7"), -1);
    EXPECT_EQ(m.Target(3), (TTarget{*TIpv4::Parse("10.0.0.6"), 5}));
}

TEST(GridModelStatus, AStatusRepaintsOneCellAndAnUnchangedOneNothing)
{
    TGridModel m;
    m.SetColumns(TGridMode::Firmware, false);
    m.Fill({{"1", controller("10.0.0.5", "3", "A")}, {"2", controller("10.0.0.5", "4", "B")}});
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // Repeating the same status text emits nothing, so three calls give two dataChanged signals,
    // each for a single cell.
    m.SetStatus(1, -1, "40%");
    m.SetStatus(1, -1, "40%");
    m.SetStatus(1, 0, "Ожидает прошивки");
    ASSERT_EQ(changed.size(), 2);
    const auto cellOf = [&](int i) {
        const QModelIndex from = changed.at(i).at(0).toModelIndex(), to = changed.at(i).at(1).toModelIndex();
        EXPECT_EQ(from, to);
        return std::pair{from.row(), from.column()};
    };
    // Status slot -1 goes to the version column, and channel 0 goes to RBus1.
    EXPECT_EQ(cellOf(0), (std::pair{1, m.Cols().FwVers}));
    EXPECT_EQ(cellOf(1), (std::pair{1, m.Cols().RBus1}));

    // Information read later replaces the status with the version.
    TControllerData info = controller("10.0.0.5", "04", "B2");
    info.Fw = "3.0";
    EXPECT_TRUE(m.UpdateInfo(info));
    EXPECT_EQ(m.Text(1, m.Cols().FwVers), "3.0");
    EXPECT_EQ(m.Text(1, m.Cols().BusAdrContr), "4");  // a number, shown as one
    EXPECT_EQ(rowOf(m, "10.0.0.5", "4"), 1);
    EXPECT_FALSE(m.UpdateInfo(controller("10.0.0.6", "4", "C")));
}

TEST(GridModelEdit, AValueIsReadWhereItIsTypedAndANonValueIsRefusedInPlace)
{
    TGridModel m;
    // Texts that name no value of their column leave the record as it was; an empty text
    // empties the field.
    const struct {
        TGridMode mode;
        TGridField field;
        const char *text;
        bool taken;
        const char *shown;  // the cell afterwards
    } cases[] = {
        {TGridMode::Settings, TGridField::IpConv, "10.0.0.16", true, "10.0.0.16"},
        {TGridMode::Settings, TGridField::IpConv, "010.0.0.16", false, "10.0.0.5"},
        {TGridMode::Settings, TGridField::IpConv, "10.0.0", false, "10.0.0.5"},
        {TGridMode::Settings, TGridField::IpConv, "10.0.0.256", false, "10.0.0.5"},
        {TGridMode::Settings, TGridField::IpConv, "", true, ""},
        {TGridMode::Settings, TGridField::Mask, "255.255", false, "255.255.255.0"},
        {TGridMode::Settings, TGridField::GW, "10.0.0.254", true, "10.0.0.254"},
        {TGridMode::Firmware, TGridField::BusAdrContr, "07", true, "7"},
        {TGridMode::Firmware, TGridField::BusAdrContr, "0", false, "3"},
        {TGridMode::Firmware, TGridField::BusAdrContr, "+5", false, "3"},
        {TGridMode::Firmware, TGridField::BusAdrContr, "261", false, "3"},
        {TGridMode::Firmware, TGridField::Sn, "00-03-ff-00-00-09", true, "00-03-FF-00-00-09"},
        {TGridMode::Firmware, TGridField::Sn, "00-03-FF-00-00", false, "00-03-FF-00-00-03"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in field " + std::to_string(int(c.field)));
        m.SetColumns(c.mode, false);
        TControllerData rec = controller("10.0.0.5", "3", "00-03-FF-00-00-03");
        rec.Lan->MASK = TIpv4::Parse("255.255.255.0");
        rec.Lan->GW = TIpv4::Parse("10.0.0.1");
        m.Fill({{"1", rec}});
        int col = -1;
        // The column is looked up by field, because column positions differ between the two sets.
        for (int i = 0; i < m.columnCount(); ++i)
            if (m.Column(i).field == c.field)
                col = i;
        ASSERT_GE(col, 0);
        const TControllerData before = m.Row(0).Rec;
        EXPECT_EQ(m.EditFault(col, QString::fromUtf8(c.text)).isEmpty(), c.taken);
        EXPECT_EQ(m.setData(m.index(0, col), QString::fromUtf8(c.text), Qt::EditRole), c.taken);
        EXPECT_EQ(m.Text(0, col), QString::fromUtf8(c.shown));
        if (!c.taken) {
            // A refused text must leave the whole record equal to the copy taken before the edit.
            EXPECT_EQ(m.Row(0).Rec, before);
        }
    }
    // The row's target follows its values, never a text read back from a cell.
    m.SetColumns(TGridMode::Firmware, false);
    m.Fill({{"1", controller("10.0.0.5", "3", "00-03-FF-00-00-03")}});
    ASSERT_TRUE(m.SetText(0, m.Cols().BusAdrContr, "9"));
    EXPECT_EQ(m.Target(0), (TTarget{*TIpv4::Parse("10.0.0.5"), 9}));
    EXPECT_EQ(m.RowOf(TTarget{*TIpv4::Parse("10.0.0.5"), 9}), 0);
    EXPECT_EQ(m.RowOf(TTarget{*TIpv4::Parse("10.0.0.5"), 3}), -1);
}
