#pragma once

// Script streams handed to routines that work on bytes or on a device: the
// whole content, a replaced content, and a memory copy that goes back into the
// script's stream when the routine changed it.

#include <QBuffer>
#include <QByteArray>

namespace kw::script {

class ScriptStream;

// The whole content of a script stream; its position is kept.
QByteArray streamContent(ScriptStream *s);
// Replaces the content of a script stream; the position ends at 0.
void setStreamContent(ScriptStream *s, const QByteArray &bytes);

// A memory copy of a script stream for the length of one call, positioned at 0
// or at the script stream's position.
class StreamCopy
{
public:
    explicit StreamCopy(ScriptStream *s, bool atStreamPosition = false);
    StreamCopy(const StreamCopy &) = delete;
    StreamCopy &operator=(const StreamCopy &) = delete;
    QBuffer *device() { return &m_buffer; }
    // The changed content goes into the script's stream (position 0); an
    // unchanged one is left, the stream rewound.
    void writeBack();

private:
    ScriptStream *m_script;
    QByteArray m_original;
    QBuffer m_buffer;
};

}  // namespace kw::script
