/*
 * Joins staging and renaming, which report failure through their results, into one call that
 * throws their error text.
 */
#include "app/persistence/owner_only_write.h"

#include <QFile>

#include <stdexcept>

#include "app/utils/atomic_file.h"

namespace tarvo::persistence {

void replace_owner_only_file(const QString& path, std::string_view data) {
    const std::filesystem::path target(QFile::encodeName(path).toStdString());
    const utils::StagedFile staged = utils::stage_sibling(target, data, 0600);
    if (!staged) throw std::runtime_error(staged.error);
    const utils::AtomicWriteResult committed = utils::commit_rename(staged.temp, target);
    if (!committed) {
        // After a failed rename the staged file still exists, and only this function knows its
        // name.
        utils::remove_quietly(staged.temp);
        throw std::runtime_error(committed.error);
    }
}

}  // namespace tarvo::persistence
