#pragma once

#include <QString>

#include <exception>

// The message a failure carries: an exception's text, or a German word where it carries none.
QString failure_text(const std::exception_ptr& failure);
