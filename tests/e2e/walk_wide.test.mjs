// The walk (walk.mjs) at 1200x800: the desktop frame.
import { walkAt } from './walk.mjs';

walkAt('1200x800');
