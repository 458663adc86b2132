// Reading a sent envelope back in tests, by namespace and local name.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

inline QDomDocument ParseXml(const QByteArray &xml)
{
    QDomDocument doc;
    doc.setContent(xml, true);
    return doc;
}

// Child elements in document order, whatever their namespace.
inline QList<QDomElement> ChildElements(const QDomElement &e)
{
    QList<QDomElement> out;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        out << c;
    return out;
}

// "{namespace}name" of an element, to compare structure in one line.
inline QString QName(const QDomElement &e)
{
    return u'{' + e.namespaceURI() + u'}' + e.localName();
}

// The element at a path of local names below the document element.
inline QDomElement Path(const QDomDocument &doc, const QStringList &names)
{
    QDomElement e = doc.documentElement();
    for (const QString &n : names) {
        QDomElement next;
        for (const QDomElement &c : ChildElements(e))
            if (c.localName() == n) {
                next = c;
                break;
            }
        e = next;
        if (e.isNull())
            break;
    }
    return e;
}
