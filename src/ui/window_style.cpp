#include "window_style.h"

using namespace Qt::Literals::StringLiterals;

// Labels take their frame's colour and scroll bars the window's; the combo box's arrow is drawn
// here because the default one sits in a square box. A focused control shows a light blue 2 px
// border with 1 px less padding, so that nothing moves when the focus arrives. The drop area's
// height is set in the code: it gives way on a short window, and a polish would reset one set here.
const QString& window_style_sheet() {
    static const QString sheet = uR"(
QWidget { background: #0b1220; color: #e5e7eb; font-family: Arial, sans-serif; font-size: 14px; }
QLabel { background: transparent; }
#Sidebar, #TopBar, #ResultBox, #ImagesBox { background: #111827; border: 1px solid #243244; border-radius: 16px; }
#Content { background: transparent; }
#ContentScroll, #ContentScroll > QWidget { background: transparent; border: none; }
#AppTitle { font-size: 32px; font-weight: 800; color: #ffffff; }
#AppSubtitle { color: #93a4b8; font-size: 14px; }
#ViewSwitch { background: #1e293b; border-radius: 6px; padding: 2px 8px; }
#ViewSwitch:checked { background: #2563eb; }
#ViewSwitch:focus { border: 2px solid #7dd3fc; padding: 0px 6px; }
#AccountLabel { background: #0f172a; border: 1px solid #26364a; border-radius: 12px; padding: 10px; color: #cbd5e1; }
#SectionTitle { font-size: 16px; font-weight: 700; color: #ffffff; }
#StatusLabel { color: #7dd3fc; font-weight: 700; }
#ResultHint { color: #94a3b8; }
QProgressBar { background: #0f172a; border: 1px solid #26364a; border-radius: 6px; max-height: 12px; }
QProgressBar::chunk { background: #38bdf8; border-radius: 5px; }
QListWidget { background: #0f172a; border: 1px solid #26364a; border-radius: 12px; padding: 6px; }
QListWidget:focus { border: 2px solid #7dd3fc; padding: 5px; }
QListWidget::item { padding: 8px; border-radius: 8px; }
QListWidget::item:selected { background: #2563eb; color: white; }
QListWidget[grid="true"]::item { padding: 2px; border-radius: 6px; }
QComboBox, QLineEdit, QTextEdit { background: #0f172a; border: 1px solid #26364a; border-radius: 10px; padding: 8px; color: #e5e7eb; }
QComboBox:focus, QLineEdit:focus, QTextEdit:focus { border: 2px solid #7dd3fc; padding: 7px; }
QComboBox::drop-down { border: none; background: transparent; width: 28px; }
QComboBox::down-arrow { image: url(:/korvelo/chevron_down.svg); width: 12px; height: 12px; }
QPushButton { background: #2563eb; color: white; border: none; border-radius: 10px; padding: 9px 14px; font-weight: 700; }
QPushButton:hover { background: #1d4ed8; }
QPushButton:focus { border: 2px solid #7dd3fc; padding: 7px 12px; }
QPushButton:disabled { background: #334155; color: #94a3b8; }
QMenu { background: #111827; border: 1px solid #26364a; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 7px 18px; border-radius: 6px; }
QMenu::item:selected { background: #2563eb; color: white; }
QMenu::item:disabled { color: #64748b; }
QScrollBar { background: #0f172a; border: none; }
#ContentScroll > QWidget > QScrollBar { background: transparent; }
QScrollBar:vertical { width: 12px; }
QScrollBar:horizontal { height: 12px; }
QScrollBar::handle { background: #334155; border-radius: 4px; }
QScrollBar::handle:vertical { min-height: 32px; margin: 2px; }
QScrollBar::handle:horizontal { min-width: 32px; margin: 2px; }
QScrollBar::handle:hover { background: #475569; }
QScrollBar::handle:pressed { background: #2563eb; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
#DropArea { background: #0f172a; border: 2px dashed #334155; border-radius: 20px; }
#DropArea:focus { border: 2px solid #7dd3fc; }
#DropArea[dragActive="true"] { border: 2px dashed #38bdf8; background: #10243a; }
#DropTitle { font-size: 30px; font-weight: 800; color: #ffffff; }
#DropSubtitle { color: #94a3b8; font-size: 15px; }
#LogBox { font-family: monospace; font-size: 13px; }
)"_s;
    return sheet;
}
