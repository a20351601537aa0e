/*
 * Reads and replaces the comment of an Ogg Vorbis or Opus file through TagLib. Both directions
 * open the file with openOgg and get its comment from commentOf, which must be given the same
 * `opus` flag. Reading flattens the comment into "KEY=value" entries and picture payloads; writing
 * empties it, fills it from such lists and saves.
 */
#include "ogg_comments.h"

#include <memory>

#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevector.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "flac_blocks.h"

namespace varnoskel::cli {

namespace {

std::unique_ptr<TagLib::Ogg::File> openOgg(const std::string& path, bool opus)
{
    // The `false` tells TagLib not to read the audio properties, which are not needed here.
    if (opus) return std::make_unique<TagLib::Ogg::Opus::File>(path.c_str(), false);
    return std::make_unique<TagLib::Ogg::Vorbis::File>(path.c_str(), false);
}

// The comment belongs to `file` and is valid only while that object lives. The casts rely on
// `opus` matching the type openOgg created.
TagLib::Ogg::XiphComment* commentOf(TagLib::Ogg::File& file, bool opus)
{
    if (!file.isValid()) return nullptr;
    if (opus) return static_cast<TagLib::Ogg::Opus::File&>(file).tag();
    return static_cast<TagLib::Ogg::Vorbis::File&>(file).tag();
}

}  // namespace

bool readOggComments(const std::string& path, bool opus, OggComments& comments, std::string& error)
{
    const std::unique_ptr<TagLib::Ogg::File> file = openOgg(path, opus);
    TagLib::Ogg::XiphComment* comment = commentOf(*file, opus);
    if (comment == nullptr) {
        error = "its Ogg comment cannot be read";
        return false;
    }
    // A key with several values gives one entry for each, and entries are added to whatever
    // `comments` already holds.
    for (const auto& [key, values] : comment->fieldListMap())
        for (const TagLib::String& value : values)
            comments.entries.push_back(key.to8Bit(true) + "=" + value.to8Bit(true));
    for (TagLib::FLAC::Picture* picture : comment->pictureList()) {
        const TagLib::ByteVector data = picture->render();
        comments.pictures.emplace_back(data.data(), data.size());
    }
    return true;
}

bool writeOggComments(const std::string& path, bool opus, const OggComments& comments,
                      std::vector<std::string>& refused, std::string& error)
{
    const std::unique_ptr<TagLib::Ogg::File> file = openOgg(path, opus);
    TagLib::Ogg::XiphComment* comment = commentOf(*file, opus);
    if (comment == nullptr) {
        error = "its Ogg comment cannot be written";
        return false;
    }
    // These removals change only the comment in memory; the file is written by save() below.
    comment->removeAllFields();
    comment->removeAllPictures();
    for (const std::string& entry : comments.entries) {
        const TagLib::String key(entryKey(entry), TagLib::String::UTF8);
        if (entry.find('=') == std::string::npos || !TagLib::Ogg::XiphComment::checkKey(key)) {
            refused.push_back(entryKey(entry));
            continue;
        }
        // `false` means do not replace: entries that repeat a key, such as two ARTIST entries, are
        // all kept.
        comment->addField(key, TagLib::String(entryValue(entry), TagLib::String::UTF8), false);
    }
    for (const std::string& data : comments.pictures) {
        auto picture = std::make_unique<TagLib::FLAC::Picture>();
        // A payload that does not parse is named in `refused` and its picture freed by the
        // unique_ptr; the rest is still written.
        if (picture->parse(TagLib::ByteVector(data.data(), static_cast<unsigned>(data.size()))))
            comment->addPicture(picture.release());  // the comment owns it from here
        else
            refused.push_back("a damaged picture");
    }
    if (!file->save()) {
        error = "writing its Ogg comment failed";
        return false;
    }
    return true;
}

}  // namespace varnoskel::cli
