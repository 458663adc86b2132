// The bar of collapsible command groups on the left of the window.
#pragma once

#include <QProgressBar>
#include <QScrollArea>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

// A titled group whose body opens and closes with a click on its title.
class TRzGroup : public QWidget {
    Q_OBJECT
public:
    TRzGroup(const QString &caption, QWidget *parent = nullptr);
    bool isOpen() const { return FOpen; }
    void setOpen(bool open);
    QVBoxLayout *body() const { return FBodyLayout; }
    QString caption() const;

private:
    QToolButton *FTitle;
    QWidget *FBody;
    QVBoxLayout *FBodyLayout;
    bool FOpen = true;
};

class TRzGroupBar : public QScrollArea {
    Q_OBJECT
public:
    explicit TRzGroupBar(QWidget *parent = nullptr);
    TRzGroup *addGroup(const QString &name, const QString &caption);
    // At least `least` pixels wide, wider where a caption of a group would be cut.
    void fitWidth(int least);

private:
    QVBoxLayout *FLayout;
};

// The status bar's progress display: a percentage and the count of parts done of the total.
class TRzProgressStatus : public QProgressBar {
    Q_OBJECT
public:
    explicit TRzProgressStatus(QWidget *parent = nullptr);
    int totalParts() const { return FTotal; }
    int partsComplete() const { return FDone; }
    int percent() const { return FPercent; }
    void setTotalParts(int total);
    void setPartsComplete(int done);
    void setPercent(int percent);

private:
    void refresh();
    int FTotal = 0;
    int FDone = 0;
    int FPercent = 0;
};
