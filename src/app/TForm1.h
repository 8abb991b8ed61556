// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/CurrentAnimation.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fc {
struct SplitHeadStart;
}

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
 * The main window. Handlers stay thin: they read widget state, call the core, and present the result through the
 * Dialogs seam. The handlers live in one source file per concern: TForm1.cpp (start-up, layout, file list),
 * TForm1Split.cpp (batch split), TForm1Preview.cpp (preview and frame export), TForm1Links.cpp (popup menu and web
 * links).
 *
 * The window is built around designer names, which the rest of the program (and its users' scripts and tests) rely
 * on; they keep their spelling, as do the other designer names elsewhere (TGPImage with CurrentImage, FrameCount,
 * PngEncoderClsid, FrameDimensionTime and ImageCodecInfo; UnitCommon with ShellOpen; TfrmAbout and frmAbout; SiteUrl,
 * SupportEmail). Legend of the window's:
 * - ListView1: the file list (a hidden first column, the full path second); ListView1Click previews the clicked row.
 * - Panel3: the top bar; Label2 its caption; Open, Button7 (Select All), Button4 (Delete Selected), Button5 (Split
 *   Selected), Button8 (Cancel Split) with their ...Click handlers.
 * - lblSplitProgressGIFTips, lblSplitProgressFrameTips: the batch's file and frame progress lines.
 * - Panel1: the bar under the preview; Button2 (Save Selected Frames), Button3 (Save All Frames); ImgList the arrow
 *   picture that opens PopupMenu1 (OnlineHelp1, CheckForUpdate1, About1).
 * - Label1: "Total N Frames"; ListBox1: one line per frame, ListBox1Click shows the chosen one.
 * - Panel2: the preview area FormPaint draws the active frame into.
 * - FormCreate, FormShow, FormDestroy: the window's lifetime; LoadGif loads a file for preview, SplitGif splits one.
 * - SplitCancelled: the stop request of a batch split.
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
    void LoadGif(const QString& path);
    fc::SplitResult SplitGif(const QString& path, const QString& targetDir);
    /** Begins the split of the batch's first file, before its folder is chosen; null when there is none. */
    std::unique_ptr<fc::SplitHeadStart> beginFirstSplit() const;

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
    /** The batch's first file, read and walked while the user picks the folder; taken by its split. */
    std::unique_ptr<fc::SplitHeadStart> m_headStart;
    std::vector<bool> m_enabledBeforeBatch;

private:
    // Window and file list
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void buildWindow();
    void buildFileList();
    void buildCommandPanel();
    void buildBottomBar();
    void buildPopupMenu();
    void connectHandlers();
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

/** The main window while it lives (designer name). */
extern TForm1* Form1;
