// Static message maps: which member of a window class handles which message.
//
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//       ON_WM_PAINT()
//       ON_BN_CLICKED(IDC_GO, OnGo)
//   END_MESSAGE_MAP()
#pragma once

#include "Messages.h"
#include "Wnd.h"

// Tells which of an entry's two member pointers is set and so may be called. End marks the row
// that closes a table; a search must stop there, since the entries pointer carries no length.
enum class HandlerSignature {
    End,
    Void,          // void f()
    ReturnsCursor, // HCURSOR f()
};

// One row of a map. Handlers of any window class are stored as members of CWnd, so that all rows
// share one type; such a pointer may be called only on an object that really has the handler's
// class. The macros below fill the fields by position, so their order must match.
struct MessageMapEntry {
    UINT message;
    UINT code; // notification code for WM_COMMAND
    int id;    // control id for WM_COMMAND
    HandlerSignature signature;
    void (CWnd::*handler)();          // for HandlerSignature::Void
    // A separate pointer, because calling a function through a pointer with another return type is
    // undefined.
    HCURSOR (CWnd::*cursorHandler)(); // for HandlerSignature::ReturnsCursor
};

// One class's table and the way to its base class's map. base is a function because each map is a
// local static inside GetThisMessageMap and can be reached only by calling it.
struct MessageMap {
    const MessageMap* (*base)();
    const MessageMapEntry* entries;
};

// The first entry for message (and for WM_COMMAND, code and id) in map or its bases.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT code = 0, int id = 0);

// Belongs in the class body. Members declared after it are protected until the next access
// specifier. The static function gives the map of the class it is named on, which is what a
// derived map links to; the virtual one gives the map of the object's actual class, where a search
// begins with the most derived handlers.
#define DECLARE_MESSAGE_MAP()                                                                                \
protected:                                                                                                   \
    static const MessageMap* GetThisMessageMap();                                                            \
    const MessageMap* GetMessageMap() const override;

// Opens a function and an array that END_MESSAGE_MAP closes, so the two are used as a pair,
// outside the class, with only entry macros in between. The aliases give those macros the class
// names they are not passed: for (CMyDlg, CDialog), ThisClass is CMyDlg. As the table stands
// inside a member function, handlers may be private or protected.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const MessageMap* theClass::GetMessageMap() const                                                        \
    {                                                                                                        \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const MessageMap* theClass::GetThisMessageMap()                                                          \
    {                                                                                                        \
        using ThisClass = theClass;                                                                          \
        using TheBaseClass = baseClass;                                                                      \
        static const MessageMapEntry entries[] = {

// Adds the End row, so a map without handlers still has a valid table. Table and map are static,
// so the returned pointer stays valid after the call.
#define END_MESSAGE_MAP()                                                                                    \
    {                                                                                                        \
        0, 0, 0, HandlerSignature::End, nullptr, nullptr                                                     \
    }                                                                                                        \
    }                                                                                                        \
    ;                                                                                                        \
    static const MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};                               \
    return &map;                                                                                             \
    }

// The row matches one control's click only, by code and id together. The cast compiles only for a
// handler that takes nothing and returns void, in a class derived from CWnd. The comma at the end
// lets rows follow each other without separators.
#define ON_BN_CLICKED(id, memberFxn)                                                                         \
    {WM_COMMAND,                                                                                             \
     BN_CLICKED,                                                                                             \
     (id),                                                                                                   \
     HandlerSignature::Void,                                                                                 \
     static_cast<void (CWnd::*)()>(&ThisClass::memberFxn),                                                   \
     nullptr},

// The handler's name is fixed: the class needs a void OnPaint(). Code and id are 0, the defaults
// of FindMessageEntry.
#define ON_WM_PAINT()                                                                                        \
    {WM_PAINT, 0, 0, HandlerSignature::Void, static_cast<void (CWnd::*)()>(&ThisClass::OnPaint), nullptr},

// Sets the cursor pointer and leaves the void one null, as ReturnsCursor demands.
#define ON_WM_QUERYDRAGICON()                                                                                \
    {WM_QUERYDRAGICON,                                                                                       \
     0,                                                                                                      \
     0,                                                                                                      \
     HandlerSignature::ReturnsCursor,                                                                        \
     nullptr,                                                                                                \
     static_cast<HCURSOR (CWnd::*)()>(&ThisClass::OnQueryDragIcon)},
