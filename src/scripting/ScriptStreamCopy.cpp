#include "scripting/ScriptStreamCopy.h"

#include "platform/script/SystemLibrary.h"

namespace kw::script {

QByteArray streamContent(ScriptStream *s)
{
    const qint64 pos = s->position();
    s->seek(0);
    QByteArray all = s->read(s->size());
    s->seek(pos);
    return all;
}

void setStreamContent(ScriptStream *s, const QByteArray &bytes)
{
    s->seek(0);
    s->write(bytes);
    s->truncate(bytes.size());
    s->seek(0);
}

StreamCopy::StreamCopy(ScriptStream *s, bool atStreamPosition) : m_script(s), m_original(streamContent(s))
{
    m_buffer.setData(m_original);
    m_buffer.open(QIODevice::ReadWrite);
    if (atStreamPosition)
        m_buffer.seek(s->position());
}

void StreamCopy::writeBack()
{
    if (m_buffer.data() != m_original)
        setStreamContent(m_script, m_buffer.data());
    else
        m_script->seek(0);
}

}  // namespace kw::script
