/*
 * Rethrows the stored exception to sort it by type; failure must hold one, as rethrowing null is
 * undefined.
 */
#include "failure_text.h"

using namespace Qt::Literals::StringLiterals;

QString failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return u"Unbekannter Fehler."_s;
    }
}
