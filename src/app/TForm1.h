// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/CurrentAnimation.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPainter;
class QPushButton;
class QShowEvent;
class QTreeWidget;
class TfrmAbout;

namespace fc {
class Dialogs;
class FileListView;
class PreviewPanel;
struct SplitResult;
} // namespace fc

/**
 * The main window. Handlers keep the names of the original design and stay thin: they read widget state, call
 * the core, and present the result through the Dialogs seam.
 *
 * The handlers live in one source file per concern: TForm1.cpp (start-up, layout, file list), TForm1Split.cpp
 * (batch split), TForm1Preview.cpp (preview and frame export), TForm1Links.cpp (popup menu and web links).
 */
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(fc::Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    fc::CurrentAnimation& animation()
    {
        return m_animation;
    }

    // Names kept from the original design; other code and users rely on them.
    // Controls (objectName = member name).
    QTreeWidget* ListView1 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Open = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button8 = nullptr;
    QLabel* lblSplitProgressFrameTips = nullptr;
    QLabel* lblSplitProgressGIFTips = nullptr;
    QFrame* Panel1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QLabel* ImgList = nullptr;
    QLabel* Label1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QFrame* Panel2 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* OnlineHelp1 = nullptr;
    QAction* CheckForUpdate1 = nullptr;
    QAction* About1 = nullptr;

    /** The stop request of a batch split; atomic, as the file reads of a split's load watch it too. */
    std::atomic<bool> SplitCancelled{false};

public slots:
    // Names kept from the original design; other code and users rely on them.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void ListView1Click();
    void OpenClick();
    void Button4Click();
    void Button7Click();
    void Button5Click();
    void Button8Click();
    void Button2Click();
    void Button3Click();
    void ListBox1Click();
    void ImgListClick();
    void OnlineHelp1Click();
    void CheckForUpdate1Click();
    void About1Click();

public:
    /** Paints the active frame into the preview area; `painter` is on Panel2, in Panel2's coordinates. */
    void FormPaint(QPainter& painter);

private:
    // Names kept from the original design; other code and users rely on them.
    void LoadGif(const QString& path);
    fc::SplitResult SplitGif(const QString& path, const QString& targetDir);

public:
    /**
     * Files named on the command line: each is made absolute against `workingDir` and added as a row as Open
     * would add it; names that do not exist (or are folders) are told on the file progress line instead.
     */
    void addCommandLineFiles(const QStringList& files, const QString& workingDir);

private:
    fc::Dialogs& m_dialogs;
    fc::CurrentAnimation m_animation;

    // Preview and export
    /** Wires the frame list so every change of its focused row reaches ListBox1Click; called once at creation. */
    void connectPreview();

    // Batch split
public:
    /** True while Split Selected runs; the commands that would disturb it refuse meanwhile. */
    bool batchRunning() const
    {
        return m_batchRunning;
    }

protected:
    /** Closing during a batch stops it as a confirmed Cancel Split would, and closes once it has unwound. */
    void closeEvent(QCloseEvent* event) override;

private:
    /** Disables (or gives back) Delete Selected, Split Selected and both saves, and sets m_batchRunning. */
    void setBatchRunning(bool running);
    bool m_batchRunning = false;
    bool m_closeAfterBatch = false;
    std::vector<bool> m_enabledBeforeBatch;

private:
    // Window and file list
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void buildWindow();
    /** Appends one row per path, as Open does, and switches the grid lines on. */
    void addFiles(const QStringList& paths);
    /** The frame count on Label1 and one " k " line per frame in ListBox1, as every load shows them. */
    void showFrameList();
    /** Shows a note about the file being loaded; a later clean load clears it again. */
    void setLoadNotice(const QString& text);
    fc::FileListView* m_fileList = nullptr;
    fc::PreviewPanel* m_preview = nullptr;
    QString m_loadNotice;
    /** Set while showFrameList() empties and refills ListBox1, whose signals then speak of no user choice. */
    bool m_refillingFrameList = false;
};

// Names kept from the original design; other code and users rely on them.
extern TForm1* Form1;
