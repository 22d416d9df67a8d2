#include "instance/Instance.h"

namespace instance {

const char kLockFileName[] = "Dovrek.lock";

Refused Of(bool sessionTaken, platform::FolderLock folder) {
  if (!sessionTaken) return Refused::Session;
  switch (folder) {
    case platform::FolderLock::Held: return Refused::Folder;
    case platform::FolderLock::Foreign: return Refused::Foreign;
    default: return Refused::None;  // a folder this account cannot write runs as it always did
  }
}

std::string Text(Refused r, const std::string& lockFile) {
  switch (r) {
    case Refused::Session: return " Not run: another copy of Dovrek is running in this session";
    case Refused::Folder: return " Not run: another run of this program folder holds " + lockFile;
    case Refused::Foreign:
      return " Not run: the lock file is a link or another account's file: " + lockFile;
    default: return std::string();
  }
}

std::string LogText(Refused r, const std::string& lockFile) {
  switch (r) {
    case Refused::Session:
      // " не запущено: в этом сеансе уже работает другая копия Dovrek"
      return " \xed\xe5 \xe7\xe0\xef\xf3\xf9\xe5\xed\xee: \xe2 \xfd\xf2\xee\xec "
             "\xf1\xe5\xe0\xed\xf1\xe5 \xf3\xe6\xe5 \xf0\xe0\xe1\xee\xf2\xe0\xe5\xf2 "
             "\xe4\xf0\xf3\xe3\xe0\xff \xea\xee\xef\xe8\xff Dovrek";
    case Refused::Folder:
      // " не запущено: другой запуск из этой папки держит "
      return " \xed\xe5 \xe7\xe0\xef\xf3\xf9\xe5\xed\xee: \xe4\xf0\xf3\xe3\xee\xe9 "
             "\xe7\xe0\xef\xf3\xf1\xea \xe8\xe7 \xfd\xf2\xee\xe9 \xef\xe0\xef\xea\xe8 "
             "\xe4\xe5\xf0\xe6\xe8\xf2 " + lockFile;
    case Refused::Foreign:
      // " не запущено: файл блокировки не принадлежит этой учетной записи или является
      // ссылкой: "
      return " \xed\xe5 \xe7\xe0\xef\xf3\xf9\xe5\xed\xee: \xf4\xe0\xe9\xeb "
             "\xe1\xeb\xee\xea\xe8\xf0\xee\xe2\xea\xe8 \xed\xe5 \xef\xf0\xe8\xed\xe0\xe4\xeb"
             "\xe5\xe6\xe8\xf2 \xfd\xf2\xee\xe9 \xf3\xf7\xe5\xf2\xed\xee\xe9 \xe7\xe0\xef\xe8"
             "\xf1\xe8 \xe8\xeb\xe8 \xff\xe2\xeb\xff\xe5\xf2\xf1\xff \xf1\xf1\xfb\xeb\xea\xee"
             "\xe9: " + lockFile;
    default: return std::string();
  }
}

}  // namespace instance
