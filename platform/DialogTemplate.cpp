// Dialog templates as text.
//
// One statement per line; '#' starts a comment; words are separated by blanks;
// a text is written in double quotes (\" and \\ inside). Sizes and positions are
// dialog units: a quarter of the font's average character width across, an
// eighth of its height down.
//
//   dialog <id>
//   size <width> <height>            client area, without frame and title bar
//   caption "<text>"
//   font <points> "<face>"
//   style <word>...                  popup visible caption sysmenu minimizebox
//                                    maximizebox thickframe 3dlook appwindow
//   control <id> <kind> <x> <y> <width> <height> "<text>" [<style>...]
//
// Controls are listed in template order, which is also the tab order.
// Kinds and their styles:
//   combobox   dropdownlist vscroll       (height includes the opened list)
//   button     icon flat                  (push button; "icon" draws only its image)
//   checkbox   auto                       (toggles itself when clicked)
//   groupbox                              (a frame, never takes the mouse or the focus)
// Any control may add "tabstop". An id of -1 marks a control no code addresses.
#include "DialogTemplate.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

std::vector<Token> SplitLine(const std::string& line, int lineNumber)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            Token token{"", true};
            ++i;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                token.text += line[i++];
            }
            if (i == line.size()) {
                throw std::runtime_error("line " + std::to_string(lineNumber) + ": unterminated text");
            }
            ++i;
            tokens.push_back(token);
        } else {
            Token token;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
                token.text += line[i++];
            }
            tokens.push_back(token);
        }
    }
    return tokens;
}

class LineReader {
public:
    LineReader(std::vector<Token> tokens, int lineNumber) : tokens_(std::move(tokens)), line_(lineNumber) {}

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("line " + std::to_string(line_) + ": " + what);
    }
    bool AtEnd() const { return next_ == tokens_.size(); }
    std::string Word()
    {
        if (AtEnd() || tokens_[next_].quoted) {
            Fail("word expected");
        }
        return tokens_[next_++].text;
    }
    std::string Text()
    {
        if (AtEnd() || !tokens_[next_].quoted) {
            Fail("quoted text expected");
        }
        return tokens_[next_++].text;
    }
    int Number()
    {
        const std::string word = Word();
        std::size_t used = 0;
        int value = 0;
        try {
            value = std::stoi(word, &used);
        } catch (const std::exception&) {
            Fail("number expected, got '" + word + "'");
        }
        if (used != word.size()) {
            Fail("number expected, got '" + word + "'");
        }
        return value;
    }
    void End()
    {
        if (!AtEnd()) {
            Fail("unexpected '" + tokens_[next_].text + "'");
        }
    }

private:
    std::vector<Token> tokens_;
    std::size_t next_ = 0;
    int line_;
};

const std::set<std::string> kKinds = {"combobox", "button", "checkbox", "groupbox"};

} // namespace

DialogTemplate ParseDialogTemplate(const std::string& text)
{
    DialogTemplate dialog;
    bool sawDialog = false;
    bool sawSize = false;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        std::vector<Token> tokens = SplitLine(line, lineNumber);
        if (tokens.empty()) {
            continue;
        }
        LineReader in(std::move(tokens), lineNumber);
        const std::string statement = in.Word();
        if (statement == "dialog") {
            dialog.id = in.Number();
            sawDialog = true;
        } else if (statement == "size") {
            dialog.width = in.Number();
            dialog.height = in.Number();
            sawSize = true;
        } else if (statement == "caption") {
            dialog.caption = in.Text();
        } else if (statement == "font") {
            dialog.fontPoints = in.Number();
            dialog.fontFace = in.Text();
        } else if (statement == "style") {
            while (!in.AtEnd()) {
                dialog.styles.insert(in.Word());
            }
        } else if (statement == "control") {
            ControlTemplate control;
            control.id = in.Number();
            control.kind = in.Word();
            if (kKinds.count(control.kind) == 0) {
                in.Fail("unknown control kind '" + control.kind + "'");
            }
            control.x = in.Number();
            control.y = in.Number();
            control.width = in.Number();
            control.height = in.Number();
            control.text = in.Text();
            while (!in.AtEnd()) {
                const std::string style = in.Word();
                if (style == "tabstop") {
                    control.tabStop = true;
                } else {
                    control.styles.insert(style);
                }
            }
            dialog.controls.push_back(control);
        } else {
            in.Fail("unknown statement '" + statement + "'");
        }
        in.End();
    }
    if (!sawDialog || !sawSize) {
        throw std::runtime_error("'dialog' and 'size' are required");
    }
    return dialog;
}
