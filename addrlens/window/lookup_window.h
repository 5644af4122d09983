#pragma once

// The address lookup window: a results area with its scrollbar, the address label,
// the banner and the button whose handler runs both lookups on the UI thread.

#include "addrlens/address_lookup.h"
#include "addrlens/service_addresses.h"
#include "httpsession/http_client.h"

#include <QWidget>

#include <iostream>
#include <string>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;

namespace addrlens {

class LookupWindow : public QWidget {
    Q_OBJECT

public:
    // A failed lookup writes its line to out.
    explicit LookupWindow(std::string echo_url = ECHO_SERVICE_URL,
                          std::string geolocation_url = GEOLOCATION_SERVICE_URL,
                          http::ClientOptions client_options = {}, std::ostream &out = std::cout,
                          QWidget *parent = nullptr);

    // The button's handler.
    void info();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void initUi();
    void report_failure(const std::string &description);
    void append_result(const std::string &line);

    LookupServices m_services;
    http::Client m_client;
    std::ostream &m_out;
    bool m_closed = false;

    QFrame *myfram1 = nullptr;
    QScrollBar *myscrollbar1 = nullptr;
    QPlainTextEdit *Output_results = nullptr;
    QLabel *label = nullptr;
    QLabel *label1 = nullptr;
    QPushButton *BTN = nullptr;
};

} // namespace addrlens
