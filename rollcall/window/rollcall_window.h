#pragma once

// rollcall's window: the widgets, the button's handler and the completion box.

#include "rollcall/window/name_list_run.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace rollcall {

// The window: a heading, the count entry and the "Generate" button, at fixed positions.
class RollcallWindow : public QWidget {
public:
    // `output_file` is Name.txt in the working directory unless a test says otherwise; without `next_name` the
    // names are male names from the process's picker.
    explicit RollcallWindow(std::filesystem::path output_file = "Name.txt", NameSource next_name = {});
    ~RollcallWindow() override;

    // The button's handler: starts a worker unless one still runs.
    void start();
    // A worker is writing or waits for its box to be dismissed.
    bool running() const { return m_run.running(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void show_completion();

    QLabel *NameLabel = nullptr;
    QLineEdit *Enternumber = nullptr;
    QPushButton *m_button = nullptr;
    QPointer<QMessageBox> m_box;
    NameListRun m_run;
};

} // namespace rollcall
