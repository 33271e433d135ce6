// A resource of the program that cannot be read: a broken build, which the program reports
// and ends with, since nothing it would show without it can be trusted.
#pragma once

#include <stdexcept>
#include <string>

class ResourceError : public std::runtime_error {
public:
    // what() names the resource and, for a text resource, the line: "dialog template 102, line 9: ...".
    explicit ResourceError(const std::string& what) : std::runtime_error(what) {}
};
