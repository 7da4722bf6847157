#include "launcher/rodado/report_sender.h"

#include <utility>

ReportSender::ReportSender(ServerClient* server, Runtimes runtimes, QObject* parent)
    : QObject(parent), m_server(server), m_runtimes(std::move(runtimes)) {}

ReportSender::~ReportSender() = default;
