// SPDX-License-Identifier: MIT
// Start-up, layout, lifetime handlers and the GIF file list.
#include "TForm1.h"

#include "ClickableLabel.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "DockLayout.h"
#include "FileListView.h"
#include "FrameListBox.h"
#include "OneLineLabel.h"
#include "PathBytes.h"
#include "PreviewPanel.h"
#include "ReturnPressesButton.h"
#include "StyleManager.h"
#include "imaging/Status.h"
#include "imaging/UnitCommon.h"
#include "split/SplitEngine.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>

TForm1* Form1 = nullptr;

namespace {

using Dock = fc::DockLayout::Dock;

constexpr int kClientWidth = 616;
constexpr int kClientHeight = 496;
constexpr int kFrameRowHeight = 13;
constexpr int kLabelMargin = 3;

QFrame* makePanel(const char* name, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QPushButton* makeButton(const char* name, const QString& caption, const QRect& geometry, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    fc::ReturnPressesButton::install(button);
    return button;
}

QLabel* makeTipLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The progress lines are one text row high: a wrapped second row would be cut in half.
QLabel* makeProgressLabel(const char* name, QWidget* parent)
{
    auto* label = new fc::OneLineLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The names a drop takes; which format a file holds is decided by its content when it loads.
bool isAnimationName(const QString& path)
{
    for (const char* suffix : {".gif", ".webp", ".png", ".avif", ".jxl"}) {
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// Local .gif, .webp, .png, .avif and .jxl files among dropped URLs, in the order dropped.
QStringList droppedAnimations(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls()) {
        return paths;
    }
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (url.isLocalFile() && isAnimationName(path)) {
            paths.append(path);
        }
    }
    return paths;
}

} // namespace

TForm1::TForm1(fc::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent)
    , m_dialogs(dialogs)
{
    buildWindow();
    connectPreview();
    FormCreate();
}

TForm1::~TForm1()
{
    // The child widgets outlive this part of the object; their signals while QWidget deletes them must not reach
    // handlers of a form that is already gone.
    ListBox1->disconnect(this);
    ListBox1->model()->disconnect(this);
    m_preview->setSource({});
    m_preview->setPaintHandler({});
    FormDestroy();
}

void TForm1::buildWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setFont(fc::designFont(11));
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/framecleave-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
    setAcceptDrops(true);

    buildFileList();
    buildCommandPanel();
    buildBottomBar();

    // Frame list and preview.
    ListBox1 = new fc::FrameListBox(kFrameRowHeight, this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_preview = new fc::PreviewPanel(this);
    Panel2 = m_preview;
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(1);

    auto* layout = new fc::DockLayout(this);
    layout->addDocked(ListView1, Dock::Top, 163);
    layout->addDocked(Panel3, Dock::Top, 92);
    layout->addDocked(Panel1, Dock::Bottom, 40);
    layout->addDocked(ListBox1, Dock::Left, 89);
    layout->addDocked(Panel2, Dock::Fill);

    buildPopupMenu();

    setTabOrder(Button2, Button3);
    setTabOrder(Button3, ListBox1);
    setTabOrder(ListBox1, ListView1);
    setTabOrder(ListView1, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, Button7);
    setTabOrder(Button7, Button8);
    setTabOrder(Button8, Open);

    connectHandlers();

    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        move(desktop.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
}

/** The file list: a hidden first column, the path in the second. */
void TForm1::buildFileList()
{
    m_fileList = new fc::FileListView(this);
    ListView1 = m_fileList;
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({QString(), QStringLiteral("Path")});
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = ListView1->header();
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->resizeSection(0, 0);
    header->resizeSection(1, 658);
}

/** The command panel under the list, with the two progress lines. */
void TForm1::buildCommandPanel()
{
    Panel3 = makePanel("Panel3", this);
    Label2 = new QLabel(Panel3);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignCenter);
    Open = makeButton("Open", QStringLiteral("Open"), {24, 21, 105, 25}, Panel3);
    Button7 = makeButton("Button7", QStringLiteral("Select All"), {137, 21, 105, 25}, Panel3);
    Button4 = makeButton("Button4", QStringLiteral("Delete Selected"), {251, 21, 105, 25}, Panel3);
    Button5 = makeButton("Button5", QStringLiteral("Split Selected"), {364, 21, 105, 25}, Panel3);
    Button8 = makeButton("Button8", QStringLiteral("Cancel Split"), {478, 21, 105, 25}, Panel3);
    lblSplitProgressFrameTips = makeProgressLabel("lblSplitProgressFrameTips", Panel3);
    lblSplitProgressGIFTips = makeProgressLabel("lblSplitProgressGIFTips", Panel3);
    auto* panel3Layout = new fc::DockLayout(Panel3);
    panel3Layout->addDocked(Label2, Dock::Top, 13);
    // Bottom docking stacks upward: the first added is the lowest line.
    panel3Layout->addDocked(lblSplitProgressGIFTips, Dock::Bottom, 14, kLabelMargin);
    panel3Layout->addDocked(lblSplitProgressFrameTips, Dock::Bottom, 14, kLabelMargin);
}

/** The bottom bar: the two saves, the drop-down picture and the frame count. */
void TForm1::buildBottomBar()
{
    Panel1 = makePanel("Panel1", this);
    Button2 = makeButton("Button2", QStringLiteral("Save Selected Frames"), {4, 6, 127, 25}, Panel1);
    Button3 = makeButton("Button3", QStringLiteral("Save All Frames"), {137, 6, 96, 25}, Panel1);
    auto* dropDown = new fc::ClickableLabel(Panel1);
    ImgList = dropDown;
    ImgList->setObjectName(QStringLiteral("ImgList"));
    ImgList->setPixmap(QPixmap(QStringLiteral(":/icons/imglist.png")));
    ImgList->setScaledContents(true);
    ImgList->setGeometry(251, 9, 19, 19);
    ImgList->setContextMenuPolicy(Qt::CustomContextMenu);
    ImgList->setCursor(Qt::PointingHandCursor);
    Label1 = makeTipLabel("Label1", Panel1);
    auto* panel1Layout = new fc::DockLayout(Panel1);
    panel1Layout->addDocked(Label1, Dock::Right, 215, kLabelMargin);
}

/** The drop-down picture's menu of web commands. */
void TForm1::buildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    OnlineHelp1 = PopupMenu1->addAction(QStringLiteral("Online Help"));
    OnlineHelp1->setObjectName(QStringLiteral("OnlineHelp1"));
    CheckForUpdate1 = PopupMenu1->addAction(QStringLiteral("Check For Update"));
    CheckForUpdate1->setObjectName(QStringLiteral("CheckForUpdate1"));
    About1 = PopupMenu1->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
}

/** Every control to its handler. */
void TForm1::connectHandlers()
{
    connect(m_fileList, &fc::FileListView::clickedAnywhere, this, &TForm1::ListView1Click);
    connect(Open, &QPushButton::clicked, this, &TForm1::OpenClick);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(static_cast<fc::ClickableLabel*>(ImgList), &fc::ClickableLabel::clicked, this, &TForm1::ImgListClick);
    connect(ImgList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(ImgList->mapToGlobal(pos)); });
    connect(OnlineHelp1, &QAction::triggered, this, &TForm1::OnlineHelp1Click);
    connect(CheckForUpdate1, &QAction::triggered, this, &TForm1::CheckForUpdate1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
}

void TForm1::FormCreate()
{
    // The open dialog's filter lives with the dialogs (fc::kOpenFilter), where the dialog is built.
    UnitCommon::FindEncoderByMimeType(u"image/png", m_animation.PngEncoderClsid);
    m_animation.CurrentImage = std::make_unique<TGPImage>();
}

void TForm1::FormShow()
{
    setWindowTitle(QStringLiteral("Quorvel Framecleave"));
}

void TForm1::FormDestroy()
{
    m_animation.CurrentImage.reset();
}

void TForm1::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        FormShow();
    }
    QWidget::showEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedAnimations(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QStringList paths = droppedAnimations(event->mimeData());
    if (paths.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    addFiles(paths);
}

void TForm1::addFiles(const QStringList& paths)
{
    m_fileList->setGridLines(true);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(paths.size());
    for (const QString& path : paths) {
        rows.append(new QTreeWidgetItem(QStringList{QString(), path}));
    }
    ListView1->addTopLevelItems(rows);
}

void TForm1::addCommandLineFiles(const QStringList& files, const QString& workingDir)
{
    const fc::ResolvedFiles resolved = fc::resolveFileArguments(files, workingDir);
    if (!resolved.rows.isEmpty()) {
        addFiles(resolved.rows);
    }
    if (!resolved.missing.isEmpty()) {
        QStringList notes;
        for (const QString& path : resolved.missing) {
            notes.append(path + QStringLiteral(" does not exist"));
        }
        setLoadNotice(notes.join(QStringLiteral("; ")));
    }
}

void TForm1::setLoadNotice(const QString& text)
{
    m_loadNotice = text;
    lblSplitProgressGIFTips->setText(text);
}

void TForm1::ListView1Click()
{
    if (m_batchRunning) {
        return; // a running batch split owns the current animation
    }
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // The first selected row by position, not by the order of selection.
    QTreeWidgetItem* first = nullptr;
    int firstRow = 0;
    for (QTreeWidgetItem* item : selected) {
        const int row = ListView1->indexOfTopLevelItem(item);
        if (!first || row < firstRow) {
            first = item;
            firstRow = row;
        }
    }
    const QString path = first->text(1);
    if (QFileInfo(path).isFile()) {
        LoadGif(path);
    } else {
        setLoadNotice(path + QStringLiteral(" does not exist"));
    }
}

void TForm1::OpenClick()
{
    const QStringList files = m_dialogs.chooseGifFiles(this);
    if (files.isEmpty()) {
        return;
    }
    addFiles(files);
}

void TForm1::Button4Click()
{
    if (m_batchRunning) {
        return; // a running batch split still visits these rows by position
    }
    if (ListView1->selectedItems().isEmpty()) {
        m_dialogs.showMessage(this, QStringLiteral("please select item!"));
        return;
    }
    if (!m_dialogs.confirm(this, QStringLiteral("Delete selected item?"))) {
        return;
    }
    ListView1->setUpdatesEnabled(false);
    for (int row = ListView1->topLevelItemCount() - 1; row >= 0; --row) {
        if (ListView1->topLevelItem(row)->isSelected()) {
            delete ListView1->takeTopLevelItem(row);
        }
    }
    ListView1->setUpdatesEnabled(true);
}

void TForm1::Button7Click()
{
    if (m_batchRunning) {
        return; // the selection is the batch's list of files to visit
    }
    ListView1->selectAll();
    ListView1->setFocus();
}

void TForm1::showFrameList()
{
    const std::uint32_t frameCount = m_animation.FrameCount;
    Label1->setText(QStringLiteral("Total %1 Frames").arg(frameCount));
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(frameCount));
    for (std::uint32_t k = 1; k <= frameCount; ++k) {
        lines.append(QStringLiteral(" %1 ").arg(k));
    }
    // Clearing emits the list's selection and current-row signals while the previous file's row is still
    // current; they must not choose that row's frame in the image just loaded.
    const QScopedValueRollback refilling(m_refillingFrameList, true);
    ListBox1->clear();
    ListBox1->addItems(lines);
    // Every load refills the list; the new image may reuse the old one's address and pixels.
    m_preview->invalidate();
}

void TForm1::LoadGif(const QString& path)
{
    {
        // A large file takes seconds to read and index.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
        fc::loadAnimation(m_animation, fc::pathBytes(path));
    }
    // The load's own verdict, taken before anything else can touch the image's last status.
    const TGPImage& image = *m_animation.CurrentImage;
    const bool unreadable = image.GetLastStatus() != fc::Status::Ok || image.info() == nullptr;
    const std::string reason = unreadable ? image.errorText() : image.damage();
    showFrameList();

    // A failed or damaged load is said on the progress line, so it never passes silently as "0 frames".
    if (unreadable) {
        setLoadNotice(path + QStringLiteral(" could not be read: ")
                      + (reason.empty() ? QString::fromUtf8(fc::statusText(fc::Status::UnknownFormat))
                                        : fc::textFromCore(reason)));
    } else if (!reason.empty()) {
        setLoadNotice(path + QStringLiteral(" is damaged: ") + fc::textFromCore(reason));
    } else if (!m_loadNotice.isEmpty() && lblSplitProgressGIFTips->text() == m_loadNotice) {
        setLoadNotice(QString());
    }
    repaint();
}
