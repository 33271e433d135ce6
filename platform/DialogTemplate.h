// A dialog template: the dialog's frame and its controls in template order.
#pragma once

#include <set>
#include <string>
#include <vector>

struct ControlTemplate {
    int id = -1;
    std::string kind; // "combobox", "button", "checkbox", "groupbox"
    std::string text;
    int x = 0, y = 0, width = 0, height = 0; // dialog units
    std::set<std::string> styles;
    bool tabStop = false;

    bool Has(const std::string& style) const { return styles.count(style) != 0; }
};

struct DialogTemplate {
    int id = 0;
    int width = 0, height = 0; // client area, dialog units
    std::string caption;
    int fontPoints = 8;
    std::string fontFace;
    std::set<std::string> styles;
    std::vector<ControlTemplate> controls;

    bool Has(const std::string& style) const { return styles.count(style) != 0; }
};

// Parses the text form documented in DialogTemplate.cpp; throws std::runtime_error
// naming the line ("line 9: ...") on any fault.
DialogTemplate ParseDialogTemplate(const std::string& text);
