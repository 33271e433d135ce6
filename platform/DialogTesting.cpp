/*
 * Lets tests drive a dialog step by step, reaching CDialog's private parts through DialogRun.
 */
#include "DialogTesting.h"

#include "DialogWindow.h"
#include "Resources.h"
#include "WindowBinding.h"

// Stays outside the namespace, because CDialog's friend declaration names the global struct.
struct DialogRun {
    static void Open(CDialog& dialog) { dialog.Create(); }
    static void Close(CDialog& dialog) { dialog.Destroy(); }
    static bool HasEnded(const CDialog& dialog) { return dialog.ended_; }
    static int Result(const CDialog& dialog) { return dialog.result_; }
};

namespace DialogTesting {

// No loop runs, so a dialog that ends is only hidden; its window stays until Close.
void Open(CDialog& dialog)
{
    DialogRun::Open(dialog);
}

void Close(CDialog& dialog)
{
    DialogRun::Close(dialog);
}

bool HasEnded(const CDialog& dialog)
{
    return DialogRun::HasEnded(dialog);
}

// Gives -1 until the dialog ends, and keeps the end code after Close.
int Result(const CDialog& dialog)
{
    return DialogRun::Result(dialog);
}

QWidget* Window(const CDialog& dialog)
{
    return WindowBinding::Widget(dialog);
}

QWidget* Control(const CDialog& dialog, int id)
{
    CWnd* item = dialog.GetDlgItem(id);
    return item ? WindowBinding::Widget(*item) : nullptr;
}

QImage IconImage(HICON icon)
{
    return icon ? icon->image : QImage();
}

} // namespace DialogTesting
