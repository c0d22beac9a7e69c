// Every text table in place before any test runs, as if each language had
// been chosen once: tests read and switch tables without waiting for them.
import { loadAllUiTables } from '../locales';

await loadAllUiTables();
