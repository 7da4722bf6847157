/*
 * Base of the window's pages: its setter only stores the id.
 */
#include "launcher/core/page.h"

Page::Page(QWidget* parent) : QWidget(parent) {}

Page::~Page() = default;

void Page::setGameId(const QString& id) {
    m_gameId = id;
}
