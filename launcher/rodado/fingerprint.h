#pragma once

// Certificate pins are compared as 64 lower-case hex digits (SHA-256 of the DER form).

#include <QString>

class QSslCertificate;

// Lower-cases and keeps only 0-9 and a-f, so "AB:CD ..." pastes are accepted.
QString normalizeFingerprint(const QString& text);

// Display form: upper-case pairs joined with ":"; a trailing single digit is dropped.
QString formatFingerprint(const QString& text);

// The stored form of a certificate's fingerprint; empty for a null certificate.
QString certificateFingerprint(const QSslCertificate& certificate);
